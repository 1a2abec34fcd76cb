#include "codex_home/config/own_account.h"

#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/config_journal.h"
#include "codex_home/config/config_switch.h"
#include "codex_home/config/config_switch_lock.h"
#include "codex_home/config/gateway_switch.h"
#include "codex_home/config/personal_auth.h"
#include "codex_home/config/toml_escape.h"
#include "io/atomic_file.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kApiKey = "ZAVAZU_API_KEY";

std::optional<std::string> top_level_string(const TomlDocument& doc, std::string_view key) {
  const TomlValue* value = doc.find(key);
  if (value == nullptr || value->kind != TomlKind::String) return std::nullopt;
  return value->string;
}

Status<> set_or_remove(TomlDocument& doc, std::string_view key, const std::optional<std::string>& value) {
  if (value) return doc.set_top_level_value(key, toml_basic_string(*value));
  return doc.remove_top_level(key);
}

}  // namespace

Result<std::optional<records::OriginalAccount>> read_original_account(const fs::path& codex_home) {
  WRENLOW_TRY(auto bytes, read_optional_file(CodexHomeLayout(codex_home).original_account()));
  if (!bytes) return std::optional<records::OriginalAccount>();
  auto account = records::original_account_from_json(*bytes);
  if (!account.ok()) return err("原账号设置记录损坏");
  return std::optional<records::OriginalAccount>(std::move(account).value());
}

Status<> write_original_account(const fs::path& codex_home, const records::OriginalAccount& account) {
  const CodexHomeLayout layout(codex_home);
  WRENLOW_TRY_STATUS(create_folders(layout.backups()));
  auto written = io::write_file_atomically(layout.original_account(), records::original_account_to_json(account));
  if (!written.ok()) return err("保存原账号设置失败: " + written.error());
  return Ok{};
}

records::OriginalAccount capture_original_account(const TomlDocument& config, const json::Value& auth,
                                                  std::string_view gateway_provider) {
  records::OriginalAccount account;
  account.model = top_level_string(config, "model");
  account.model_provider = top_level_string(config, "model_provider");
  if (account.model_provider == gateway_provider) account.model_provider.reset();
  // A null key reads back as none, the same as a missing one.
  if (const json::Value* key = auth.get(kApiKey); key != nullptr && !key->is_null()) {
    account.zavazu_api_key = *key;
  }
  return account;
}

std::optional<json::Value> set_auth_api_key(const json::Value& auth, const records::OriginalAccount& account) {
  if (!auth.is_object() || !is_gateway_device_key(auth.get(kApiKey))) return std::nullopt;
  json::Value changed = auth;
  if (!account.zavazu_api_key || is_gateway_device_key(&*account.zavazu_api_key)) {
    changed.erase(kApiKey);
  } else {
    changed.set(std::string(kApiKey), *account.zavazu_api_key);
  }
  return changed;
}

Result<std::vector<fs::path>> restore_own_account(const fs::path& codex_home, std::string_view provider_id,
                                                  std::string_view suffix) {
  WRENLOW_TRY(auto config_lock, lock_codex_config_for_write());
  WRENLOW_TRY(auto account_lock, lock_account_switch(codex_home));
  WRENLOW_TRY_STATUS(recover_config_journal(codex_home));

  const CodexHomeLayout layout(codex_home);
  WRENLOW_TRY(auto config_bytes, read_optional_file(layout.config_toml()));
  WRENLOW_TRY(auto auth_bytes, read_optional_file(layout.auth_json()));
  if (!config_bytes && !auth_bytes) {
    WRENLOW_TRY(auto parked, read_staged_personal_auth(codex_home));
    if (!parked) return std::vector<fs::path>{};
  }

  TomlDocument config;
  if (config_bytes) {
    WRENLOW_TRY(auto parsed, parse_config_toml(*config_bytes));
    config = std::move(parsed);
  }
  std::optional<json::Value> auth;
  if (auth_bytes) {
    WRENLOW_TRY(auto parsed, parse_auth_json(*auth_bytes));
    auth = std::move(parsed);
  }
  WRENLOW_TRY(auto recorded, read_original_account(codex_home));
  const records::OriginalAccount account = recorded.value_or(records::OriginalAccount{});

  WRENLOW_TRY_STATUS(config.remove_top_level("locale_override"));
  if (top_level_string(config, "model_provider") == provider_id) {
    WRENLOW_TRY_STATUS(set_or_remove(config, "model", account.model));
    std::optional<std::string> provider = account.model_provider;
    if (provider == provider_id) provider.reset();
    WRENLOW_TRY_STATUS(set_or_remove(config, "model_provider", provider));
  }
  std::optional<json::Value> new_auth;
  if (auth) new_auth = set_auth_api_key(*auth, account);

  PreparedSwitch prepared{config_bytes,
                          auth_bytes,
                          std::move(config),
                          std::move(new_auth),
                          std::string(suffix),
                          std::string(provider_id),
                          account.model_provider.value_or(std::string(kOwnDefaultProvider)),
                          OwnAccountCheck{std::string(provider_id)}};
  WRENLOW_TRY(auto backups, commit_config_switch(codex_home, prepared));
  WRENLOW_TRY(auto legacy, remove_legacy_gateway_key(codex_home, std::string(suffix) + "-legacy"));
  backups.insert(backups.end(), legacy.begin(), legacy.end());
  return backups;
}

}  // namespace wrenlow::codex_home
