#include "codex_home/config/config_journal.h"

#include <system_error>

#include "base/base64.h"
#include "base/fault_points.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/common/durable_remove.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/personal_auth.h"
#include "codex_home/config/switch_sweep.h"
#include "codex_home/threads/thread_recovery.h"
#include "io/atomic_file.h"
#include "platform/private_files.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

Status<> write_config_journal(const fs::path& path, const records::ConfigJournal& journal) {
  const std::string text = records::config_journal_to_json(journal);
  auto written = io::write_file_atomically(path, text);
  if (!written.ok()) return err("写入配置恢复记录失败: " + written.error());
  WRENLOW_TRY_STATUS(fault_point("config_journal.flush"));
  return platform::sync_existing_file(path);
}

Status<> restore_snapshot_file(const fs::path& path, const std::optional<std::string>& bytes) {
  if (bytes) {
    auto written = io::write_file_atomically(path, *bytes);
    if (!written.ok()) return err("恢复 ChatGPT 配置失败: " + written.error());
    return Ok{};
  }
  WRENLOW_TRY_STATUS(fault_point("config_journal.delete_snapshot"));
  // Durable before the journal goes: a document brought back without its journal would be a
  // state neither before nor after the switch.
  Status<> removed = remove_file_durably(path);
  if (!removed.ok()) return err("恢复 ChatGPT 配置失败: " + removed.error());
  return Ok{};
}

Status<> delete_config_journal(const fs::path& codex_home) {
  WRENLOW_TRY_STATUS(fault_point("config_journal.delete"));
  Status<> removed = remove_file_durably(CodexHomeLayout(codex_home).config_journal());
  if (!removed.ok()) return err("清理配置恢复记录失败: " + removed.error());
  return Ok{};
}

Status<> settle_thread_journal(const fs::path& codex_home, bool committed) {
  const CodexHomeLayout layout(codex_home);
  std::error_code ec;
  const bool pending = fs::exists(layout.thread_journal(), ec) || ec;
  WRENLOW_TRY_STATUS(recover_thread_provider(codex_home, committed));
  if (pending) WRENLOW_TRY_STATUS(flush_folder(codex_home));
  return Ok{};
}

namespace {

Status<> replay_config_journal(const fs::path& codex_home) {
  const CodexHomeLayout layout(codex_home);
  WRENLOW_TRY(auto bytes, read_optional_file(layout.config_journal()));
  if (!bytes) return settle_thread_journal(codex_home, false);

  auto journal = records::config_journal_from_json(*bytes);
  if (!journal.ok()) return err("配置恢复记录损坏，请先检查备份");

  Status<> threads = settle_thread_journal(codex_home, journal.value().committed);
  if (journal.value().committed) {
    if (!threads.ok()) return threads;
    return delete_config_journal(codex_home);
  }

  if (journal.value().auth_cache) {
    WRENLOW_TRY_STATUS(restore_personal_auth(codex_home, *journal.value().auth_cache));
  }
  std::optional<std::string> original_config;
  std::optional<std::string> original_auth;
  if (journal.value().original_config) {
    original_config = base64_decode(*journal.value().original_config);
    if (!original_config) return err("配置恢复记录格式无效");
  }
  if (journal.value().original_auth) {
    original_auth = base64_decode(*journal.value().original_auth);
    if (!original_auth) return err("配置恢复记录格式无效");
  }
  WRENLOW_TRY_STATUS(restore_snapshot_file(layout.config_toml(), original_config));
  if (journal.value().writes_auth) {
    WRENLOW_TRY_STATUS(restore_snapshot_file(layout.auth_json(), original_auth));
  }
  if (!threads.ok()) return threads;
  return delete_config_journal(codex_home);
}

}  // namespace

Status<> recover_config_journal(const fs::path& codex_home) {
  WRENLOW_TRY_STATUS(replay_config_journal(codex_home));
  // Only once both journals are settled: until then the home is in the middle of a switch, and
  // nothing of it is cleared away.
  sweep_switch_leftovers(codex_home);
  return Ok{};
}

}  // namespace wrenlow::codex_home
