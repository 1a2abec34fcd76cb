#include "codex_home/config/config_switch.h"

#include <system_error>

#include "base/base64.h"
#include "base/os_error.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/config_journal.h"
#include "codex_home/config/config_switch_lock.h"
#include "codex_home/config/home_checks.h"
#include "codex_home/config/personal_auth.h"
#include "codex_home/threads/thread_migration.h"
#include "codex_home/threads/thread_recovery.h"
#include "io/atomic_file.h"
#include "json/writer.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDone = "完成";

bool towards_gateway(const TomlDocument& config) {
  const TomlValue* provider = config.find("model_provider");
  return provider != nullptr && provider->kind == TomlKind::String && provider->string == kGatewayProviderId;
}

bool plan_moves_auth_json(const std::optional<records::Transition>& plan) {
  if (!plan) return false;
  for (const records::Move& move : plan->moves) {
    if (move.from == CodexHomeLayout::kAuthJson || move.to == CodexHomeLayout::kAuthJson) return true;
  }
  return false;
}

Status<> run_check(const fs::path& codex_home, const SwitchCheck& check) {
  if (const auto* gateway = std::get_if<GatewayCheck>(&check)) {
    WRENLOW_TRY(bool verified, verify_switched_config(codex_home, gateway->template_text, gateway->device_token));
    if (!verified) return err("Wrenlow 配置写入后校验失败");
    return Ok{};
  }
  const auto& own = std::get<OwnAccountCheck>(check);
  WRENLOW_TRY(auto status, read_account_mode(codex_home, own.provider_left));
  if (status.mode == "wrenlow") return err("切换回原账号后校验失败");
  return Ok{};
}

std::string text_or_done(const Status<>& status) { return status.ok() ? std::string(kDone) : status.error(); }
std::string text_or_empty(const Status<>& status) { return status.ok() ? "" : status.error(); }

}  // namespace

std::string roll_back_switch(const fs::path& codex_home, const std::string& cause, const RollbackState& state) {
  const CodexHomeLayout layout(codex_home);
  const Status<> threads = settle_thread_journal(codex_home, false);
  if (state.plan != nullptr) {
    Status<> personal = restore_personal_auth(codex_home, *state.plan);
    if (!personal.ok()) {
      return cause + "；个人认证恢复未完成，已保留恢复记录：" + personal.error();
    }
  }
  const Status<> config = restore_snapshot_file(layout.config_toml(), state.original_config);
  Status<> auth = Ok{};
  if (state.writes_auth) auth = restore_snapshot_file(layout.auth_json(), state.original_auth);

  if (!threads.ok()) {
    return cause + "；会话恢复未完成，已保留恢复记录：" + threads.error() + "；配置恢复：" + text_or_done(config) +
           "；登录配置恢复：" + text_or_done(auth);
  }
  if (!config.ok() || !auth.ok()) {
    return cause + "；原配置恢复失败: " + text_or_empty(config) + " " + text_or_empty(auth);
  }
  Status<> removed = delete_config_journal(codex_home);
  if (!removed.ok()) {
    // The deletion's own text already carries the prefix the joined form uses.
    return cause + "；" + removed.error();
  }
  return cause;
}

Result<std::vector<fs::path>> commit_config_switch(const fs::path& codex_home, const PreparedSwitch& prepared) {
  const CodexHomeLayout layout(codex_home);
  WRENLOW_TRY(auto plan, stage_personal_auth(codex_home, towards_gateway(prepared.config)));
  const std::string config_text = prepared.config.render();

  bool writes_auth = false;
  std::optional<std::string> recorded_auth;
  std::string auth_text;
  if (!plan_moves_auth_json(plan) && prepared.auth) {
    auth_text = json::to_json(*prepared.auth, json::Style::Pretty) + "\n";
    writes_auth = true;
    recorded_auth = prepared.original_auth;
  }

  WRENLOW_TRY_STATUS(create_folders(codex_home));
  std::vector<fs::path> backups;
  if (prepared.original_config || recorded_auth) {
    WRENLOW_TRY_STATUS(create_folders(layout.backups()));
    if (prepared.original_config) {
      fs::path path = layout.backup_of(CodexHomeLayout::kConfigToml, prepared.suffix);
      WRENLOW_TRY_STATUS(io::write_file_atomically(path, *prepared.original_config));
      backups.push_back(std::move(path));
    }
    if (recorded_auth) {
      fs::path path = layout.backup_of(CodexHomeLayout::kAuthJson, prepared.suffix);
      WRENLOW_TRY_STATUS(io::write_file_atomically(path, *recorded_auth));
      backups.push_back(std::move(path));
    }
  }
  if (plan) {
    for (fs::path& path : collect_preserved_paths(plan->moves, codex_home)) {
      backups.push_back(std::move(path));
    }
  }

  records::ConfigJournal journal;
  if (prepared.original_config) journal.original_config = base64_encode(*prepared.original_config);
  if (recorded_auth) journal.original_auth = base64_encode(*recorded_auth);
  journal.writes_auth = writes_auth;
  journal.committed = false;
  journal.auth_cache = plan;
  WRENLOW_TRY_STATUS(write_config_journal(layout.config_journal(), journal));

  const RollbackState rollback{prepared.original_config, recorded_auth, writes_auth, plan ? &*plan : nullptr};
  // Everything from here until the commit point is undone on failure.
  auto undoable = [&]() -> Status<> {
    if (plan) {
      for (const records::Move& move : plan->moves) {
        WRENLOW_TRY_STATUS(move_personal_auth(codex_home, move, false));
      }
      WRENLOW_TRY_STATUS(save_managed_auth_state(codex_home, plan->after));
    }
    WRENLOW_TRY_STATUS(io::write_file_atomically(layout.config_toml(), config_text));
    if (writes_auth) WRENLOW_TRY_STATUS(io::write_file_atomically(layout.auth_json(), auth_text));
    WRENLOW_TRY_STATUS(run_check(codex_home, prepared.check));
    return migrate_thread_provider(codex_home, prepared.from_provider, prepared.to_provider, prepared.suffix);
  };
  if (Status<> applied = undoable(); !applied.ok()) {
    return err(roll_back_switch(codex_home, applied.error(), rollback));
  }

  WRENLOW_TRY_STATUS(finish_config_switch(codex_home, std::move(journal)));
  return backups;
}

Status<> finish_config_switch(const fs::path& codex_home, records::ConfigJournal journal) {
  journal.committed = true;
  if (Status<> marked = write_config_journal(CodexHomeLayout(codex_home).config_journal(), journal); !marked.ok()) {
    return err("账号切换的提交状态尚未确认，已保留恢复记录，请重试：" + marked.error());
  }
  WRENLOW_TRY_STATUS(settle_thread_journal(codex_home, true));
  return delete_config_journal(codex_home);
}

Status<> create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return err(os_error_text(ec));
  return Ok{};
}

Result<records::CodexAccountStatus> read_codex_account_status(const fs::path& codex_home,
                                                              std::string_view provider_id) {
  WRENLOW_TRY(auto guard, lock_codex_config_for_read());
  return read_account_mode(codex_home, provider_id);
}

}  // namespace wrenlow::codex_home
