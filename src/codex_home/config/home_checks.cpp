#include "codex_home/config/home_checks.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/personal_auth.h"

namespace wrenlow::codex_home {

Result<bool> verify_switched_config(const std::filesystem::path& codex_home, std::string_view template_text,
                                    std::string_view device_token) {
  // Only its failure matters here: a broken staging area makes the home unusable either way.
  const CodexHomeLayout layout(codex_home);
  WRENLOW_TRY_STATUS(read_staged_personal_auth(codex_home));
  WRENLOW_TRY(const auto config_bytes, read_optional_file(layout.config_toml()));
  if (!config_bytes) return false;
  WRENLOW_TRY(const auto auth_bytes, read_optional_file(layout.auth_json()));
  WRENLOW_TRY(const TomlDocument config, parse_config_toml(*config_bytes));
  auto parsed_template = TomlDocument::parse(template_text);
  if (!parsed_template.ok()) return err("Wrenlow 配置模板无效");
  const TomlDocument& tmpl = *parsed_template;
  const TomlValue* target = tmpl.find("model_provider");
  if (target == nullptr || target->kind != TomlKind::String) return err("Wrenlow provider 配置无效");

  if (!template_keys_match({"model", "model_provider"}, config, tmpl)) return false;

  const TomlValue* tmpl_table = tmpl.find_path({"model_providers", target->string});
  if (tmpl_table == nullptr || tmpl_table->kind != TomlKind::Table) return err("Wrenlow provider 配置无效");
  const TomlValue* providers = config.find("model_providers");
  const TomlValue* config_table = nullptr;
  if (providers != nullptr && providers->kind == TomlKind::Table) {
    config_table = providers->find(target->string);
    if (config_table != nullptr && config_table->kind != TomlKind::Table) config_table = nullptr;
  }
  if (provider_table_differs(*tmpl_table, config_table)) return false;
  const TomlValue* token = config_table != nullptr ? config_table->find("experimental_bearer_token") : nullptr;
  if (token == nullptr || token->kind != TomlKind::String || token->string != trim_white_space(device_token)) {
    return false;
  }

  if (auth_bytes) {
    WRENLOW_TRY(const json::Value auth, parse_auth_json(*auth_bytes));
    if (is_gateway_device_key(auth.get("ZAVAZU_API_KEY"))) return false;
  }
  WRENLOW_TRY(const bool login_in_auth, auth_has_chatgpt_login(codex_home));
  if (login_in_auth) return false;
  return config.find("locale_override") == nullptr;
}

Result<records::CodexAccountStatus> read_account_mode(const std::filesystem::path& codex_home,
                                                      std::string_view provider_id) {
  const CodexHomeLayout layout(codex_home);
  WRENLOW_TRY(const auto config_bytes, read_optional_file(layout.config_toml()));
  WRENLOW_TRY(std::optional<std::string> auth_bytes, read_optional_file(layout.auth_json()));
  WRENLOW_TRY(const bool login_in_auth, auth_has_chatgpt_login(codex_home));
  bool parked = false;
  if (!login_in_auth) {
    WRENLOW_TRY(auto staged, read_staged_personal_auth(codex_home));
    if (staged) {
      // While the gateway is active the own login is the parked one; auth.json does not count.
      auth_bytes = std::move(staged);
      parked = true;
    }
  }
  if (!parked && !config_bytes && !auth_bytes) return records::CodexAccountStatus{"none", false, std::nullopt};

  TomlDocument config;
  if (config_bytes) {
    WRENLOW_TRY(config, parse_config_toml(*config_bytes));
  }
  json::Value login = json::Value::object();
  if (auth_bytes) {
    WRENLOW_TRY(login, parse_auth_json(*auth_bytes));
  }

  records::CodexAccountStatus status;
  const TomlValue* provider = config.find("model_provider");
  status.mode =
      provider != nullptr && provider->kind == TomlKind::String && provider->string == provider_id ? "wrenlow" : "own";
  const json::Value* tokens = login.get("tokens");
  status.ownLogin = tokens != nullptr && tokens->is_object();
  if (status.ownLogin) {
    if (const auto id_token = tokens->get_string("id_token")) status.ownAccountName = id_token_email(*id_token);
  }
  return status;
}

}  // namespace wrenlow::codex_home
