#include "codex_home/config/gateway_switch.h"

#include <system_error>

#include "base/base64.h"
#include "base/text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/config_journal.h"
#include "codex_home/config/config_switch.h"
#include "codex_home/config/config_switch_lock.h"
#include "codex_home/config/home_checks.h"
#include "codex_home/config/own_account.h"
#include "codex_home/config/personal_auth.h"
#include "codex_home/config/toml_escape.h"
#include "io/atomic_file.h"
#include "json/writer.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProviderFormatInvalid = "ChatGPT provider 配置格式无效";

bool is_standard_table(const TomlValue* value) { return value != nullptr && value->kind == TomlKind::Table; }

}  // namespace

Result<std::vector<fs::path>> remove_legacy_gateway_key(const fs::path& codex_home, std::string_view suffix) {
  const CodexHomeLayout layout(codex_home);
  WRENLOW_TRY(auto auth_bytes, read_optional_file(layout.auth_json()));
  if (!auth_bytes) return std::vector<fs::path>{};
  WRENLOW_TRY(auto recorded, read_original_account(codex_home));
  WRENLOW_TRY(auto auth, parse_auth_json(*auth_bytes));
  auto changed = set_auth_api_key(auth, recorded.value_or(records::OriginalAccount{}));
  if (!changed) return std::vector<fs::path>{};

  WRENLOW_TRY(auto config_bytes, read_optional_file(layout.config_toml()));
  std::string config_text;
  if (config_bytes) {
    WRENLOW_TRY(auto config, parse_config_toml(*config_bytes));
    config_text = config.render();
  }
  const std::string auth_text = json::to_json(*changed, json::Style::Pretty) + "\n";

  WRENLOW_TRY_STATUS(create_folders(codex_home));
  std::vector<fs::path> backups;
  WRENLOW_TRY_STATUS(create_folders(layout.backups()));
  if (config_bytes) {
    fs::path path = layout.backup_of(CodexHomeLayout::kConfigToml, suffix);
    WRENLOW_TRY_STATUS(io::write_file_atomically(path, *config_bytes));
    backups.push_back(std::move(path));
  }
  {
    fs::path path = layout.backup_of(CodexHomeLayout::kAuthJson, suffix);
    WRENLOW_TRY_STATUS(io::write_file_atomically(path, *auth_bytes));
    backups.push_back(std::move(path));
  }

  records::ConfigJournal journal;
  if (config_bytes) journal.original_config = base64_encode(*config_bytes);
  journal.original_auth = base64_encode(*auth_bytes);
  journal.writes_auth = true;
  journal.committed = false;
  WRENLOW_TRY_STATUS(write_config_journal(layout.config_journal(), journal));

  Status<> written = io::write_file_atomically(layout.config_toml(), config_text);
  if (written.ok()) written = io::write_file_atomically(layout.auth_json(), auth_text);
  if (!written.ok()) {
    return err(roll_back_switch(codex_home, written.error(), RollbackState{config_bytes, auth_bytes, true, nullptr}));
  }

  WRENLOW_TRY_STATUS(finish_config_switch(codex_home, std::move(journal)));
  return backups;
}

Result<std::vector<fs::path>> apply_provider_config(const fs::path& codex_home, std::string_view template_text,
                                                    std::string_view device_token, std::string_view suffix) {
  WRENLOW_TRY(auto config_lock, lock_codex_config_for_write());
  WRENLOW_TRY(auto account_lock, lock_account_switch(codex_home));
  WRENLOW_TRY_STATUS(recover_config_journal(codex_home));
  WRENLOW_TRY(auto backups, remove_legacy_gateway_key(codex_home, std::string(suffix) + "-legacy"));

  const CodexHomeLayout layout(codex_home);
  WRENLOW_TRY(auto config_bytes, read_optional_file(layout.config_toml()));
  WRENLOW_TRY(auto auth_bytes, read_optional_file(layout.auth_json()));
  TomlDocument config;
  if (config_bytes) {
    WRENLOW_TRY(auto parsed, parse_config_toml(*config_bytes));
    config = std::move(parsed);
  }

  auto parsed_template = TomlDocument::parse(template_text);
  if (!parsed_template.ok()) return err("Wrenlow 配置模板无效");
  const TomlDocument& tmpl = parsed_template.value();
  const TomlValue* target_value = tmpl.find("model_provider");
  if (target_value == nullptr || target_value->kind != TomlKind::String ||
      !is_standard_table(tmpl.find_path({"model_providers", target_value->string}))) {
    return err("Wrenlow provider 配置无效");
  }
  const std::string target = target_value->string;

  json::Value auth = json::Value::object();
  if (auth_bytes) {
    WRENLOW_TRY(auto parsed, parse_auth_json(*auth_bytes));
    auth = std::move(parsed);
  }

  const TomlValue* current = config.find("model_provider");
  if (!(current != nullptr && current->kind == TomlKind::String && current->string == target)) {
    WRENLOW_TRY_STATUS(write_original_account(codex_home, capture_original_account(config, auth, target)));
  }

  for (std::string_view key : {"model", "model_provider"}) {
    if (auto text = tmpl.top_level_value_text(key)) {
      WRENLOW_TRY_STATUS(config.set_top_level_value(key, *text));
    }
  }
  WRENLOW_TRY_STATUS(config.remove_top_level("locale_override"));

  const TomlValue* providers = config.find("model_providers");
  if (providers != nullptr && providers->kind != TomlKind::Table) {
    return err(std::string(kProviderFormatInvalid));
  }
  if (providers == nullptr) WRENLOW_TRY_STATUS(config.add_table({"model_providers"}));
  const TomlValue* entry = config.find_path({"model_providers", target});
  if (entry != nullptr && entry->kind != TomlKind::Table) {
    return err(std::string(kProviderFormatInvalid));
  }
  WRENLOW_TRY_STATUS(config.replace_table({"model_providers", target}, tmpl));
  WRENLOW_TRY_STATUS(config.set_table_value({"model_providers", target}, "experimental_bearer_token",
                                            toml_basic_string(trim_white_space(device_token))));

  WRENLOW_TRY(auto recorded, read_original_account(codex_home));
  const records::OriginalAccount account = recorded.value_or(records::OriginalAccount{});
  std::optional<json::Value> new_auth;
  if (auth_bytes) new_auth = set_auth_api_key(auth, account);

  PreparedSwitch prepared{config_bytes,
                          auth_bytes,
                          std::move(config),
                          std::move(new_auth),
                          std::string(suffix),
                          account.model_provider.value_or(std::string(kOwnDefaultProvider)),
                          target,
                          GatewayCheck{std::string(template_text), std::string(device_token)}};
  WRENLOW_TRY(auto committed, commit_config_switch(codex_home, prepared));
  backups.insert(backups.end(), committed.begin(), committed.end());
  return backups;
}

Result<bool> is_codex_home_configured(const fs::path& codex_home, std::string_view template_text,
                                      std::string_view device_token) {
  WRENLOW_TRY(auto config_lock, lock_codex_config_for_read());
  std::error_code ec;
  if (fs::exists(CodexHomeLayout(codex_home).config_journal(), ec)) return false;
  WRENLOW_TRY(bool own_login, auth_has_chatgpt_login(codex_home));
  if (own_login) return false;
  return verify_switched_config(codex_home, template_text, device_token);
}

}  // namespace wrenlow::codex_home
