// The two documents of a Codex home (config.toml and auth.json) as the switches read, compare
// and check them, and the gateway provider template the switches write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "codex_home/config/toml_document.h"
#include "codex_home/config/toml_escape.h"
#include "json/value.h"
#include "records/login_session.h"

namespace wrenlow::codex_home {

// The product's provider id in config.toml.
inline constexpr std::string_view kGatewayProviderId = "Wrenlow";

// The whole file; none when it does not exist; "读取 ChatGPT 配置失败: {}" with the system error
// text when it exists but cannot be read.
Result<std::optional<std::string>> read_optional_file(const std::filesystem::path& path);

// config.toml as an editable document: "ChatGPT 配置编码无效" for bytes that are not UTF-8,
// "ChatGPT 配置格式无效" for text that is not TOML. Empty bytes are an empty document.
Result<TomlDocument> parse_config_toml(std::string_view bytes);

// auth.json as a JSON object (its members in ascending key order): "ChatGPT 登录配置格式无效" for
// bytes that are not JSON or not an object.
Result<json::Value> parse_auth_json(std::string_view bytes);

// A JSON string that starts with the fixed prefix of the gateway's device tokens (nullptr: absent).
bool is_gateway_device_key(const json::Value* value);

// The e-mail address in a ChatGPT ID token's payload, when one can be read; the signature and
// expiry play no part.
std::optional<std::string> id_token_email(std::string_view token);

// Whether a value of config.toml (nullptr: absent) matches a value of the template, the way the
// switch verification compares them: strings by bytes, booleans by truth, inline tables by the
// template's string entries; everything else never matches.
bool toml_values_equal(const TomlValue* config, const TomlValue& tmpl);

// Every listed top-level key has matching values in the config and the template.
bool template_keys_match(const std::vector<std::string>& keys, const TomlDocument& config, const TomlDocument& tmpl);

// Some entry of the template's provider table does not match the config's table (nullptr:
// absent). Entries only the config has never count.
bool provider_table_differs(const TomlValue& tmpl_table, const TomlValue* config_table);

// The gateway provider template: nine lines, each ending in a line feed. The values are trimmed of
// Unicode white space (and the base URL of every trailing "/") and escaped for TOML; the provider
// id goes unquoted into the table header, so the callers check it first.
std::string gateway_provider_template(std::string_view gateway_base_url, std::string_view model,
                                      std::string_view provider);
std::string gateway_provider_template(const records::WriteRealCodexConfigInput& input);

// The stamp that names the backups of one switch: nanoseconds since the Unix epoch in decimal
// ("0" for a clock before 1970).
std::string switch_stamp(const Clock& clock);

}  // namespace wrenlow::codex_home
