#include "codex_home/config/codex_documents.h"

#include <chrono>

#include <wrenlow/build_settings.h>

#include "base/base64.h"
#include "base/text.h"
#include "io/whole_file.h"
#include "json/reader.h"

namespace wrenlow::codex_home {
namespace {

// Codex and the login service write these documents; a name given twice is still JSON there, and
// the later value wins.
Result<json::Value> parse_peer_json(std::string_view bytes) {
  return json::parse(bytes, json::ParseOptions{json::Duplicates::KeepLast});
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, encoded C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

Result<std::optional<std::string>> read_optional_file(const std::filesystem::path& path) {
  auto read = io::read_file_if_present(path);
  if (!read.ok()) return err("读取 ChatGPT 配置失败: " + read.error());
  return std::move(read).value();
}

Result<TomlDocument> parse_config_toml(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return err("ChatGPT 配置编码无效");
  auto doc = TomlDocument::parse(bytes);
  // The parser's own diagnostic is not for the user.
  if (!doc.ok()) return err("ChatGPT 配置格式无效");
  return std::move(doc).value();
}

Result<json::Value> parse_auth_json(std::string_view bytes) {
  auto value = parse_peer_json(bytes);
  if (!value.ok() || !value->is_object()) return err("ChatGPT 登录配置格式无效");
  return std::move(value).value();
}

bool is_gateway_device_key(const json::Value* value) {
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr && text->starts_with(settings::kDeviceKeyPrefix);
}

std::optional<std::string> id_token_email(std::string_view token) {
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  while (payload.ends_with('=')) payload.remove_suffix(1);
  const std::optional<std::string> decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  const auto claims = parse_peer_json(*decoded);
  if (!claims.ok()) return std::nullopt;
  const json::Value* email = claims->get("email");
  if (email == nullptr || !email->is_string()) return std::nullopt;
  const std::string_view address = trim_white_space(*email->as_string());
  if (address.empty() || address.size() > 254 || address.find('@') == std::string_view::npos ||
      has_control_character(address)) {
    return std::nullopt;
  }
  return std::string(address);
}

bool toml_values_equal(const TomlValue* config, const TomlValue& tmpl) {
  if (config == nullptr) return false;
  switch (tmpl.kind) {
    case TomlKind::Boolean:
      return config->kind == TomlKind::Boolean && config->boolean == tmpl.boolean;
    case TomlKind::String:
      return config->kind == TomlKind::String && config->string == tmpl.string;
    case TomlKind::InlineTable: {
      if (config->kind != TomlKind::InlineTable) return false;
      for (const TomlEntry& entry : tmpl.entries) {
        const TomlValue* mine = config->find(entry.key);
        if (entry.value.kind == TomlKind::String) {
          if (mine == nullptr || mine->kind != TomlKind::String || mine->string != entry.value.string) return false;
        } else if (mine != nullptr && mine->kind == TomlKind::String) {
          return false;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

bool template_keys_match(const std::vector<std::string>& keys, const TomlDocument& config, const TomlDocument& tmpl) {
  for (const std::string& key : keys) {
    const TomlValue* wanted = tmpl.find(key);
    if (wanted == nullptr || !toml_values_equal(config.find(key), *wanted)) return false;
  }
  return true;
}

bool provider_table_differs(const TomlValue& tmpl_table, const TomlValue* config_table) {
  if (config_table == nullptr) return !tmpl_table.entries.empty();
  for (const TomlEntry& entry : tmpl_table.entries) {
    if (!toml_values_equal(config_table->find(entry.key), entry.value)) return true;
  }
  return false;
}

std::string gateway_provider_template(std::string_view gateway_base_url, std::string_view model,
                                      std::string_view provider) {
  const std::string m = escape_toml_basic_string(trim_white_space(model));
  const std::string p = escape_toml_basic_string(trim_white_space(provider));
  std::string_view url = trim_white_space(gateway_base_url);
  while (url.ends_with('/')) url.remove_suffix(1);
  const std::string u = escape_toml_basic_string(url);
  return "model = \"" + m + "\"\n" + "model_provider = \"" + p + "\"\n" + "\n" + "[model_providers." + p + "]\n" +
         "name = \"" + p + "\"\n" + "wire_api = \"responses\"\n" + "requires_zavazu_auth = false\n" +
         "http_headers = { \"x-openai-actor-authorization\" = \"Wrenlow\" }\n" + "base_url = \"" + u + "\"\n";
}

std::string gateway_provider_template(const records::WriteRealCodexConfigInput& input) {
  return gateway_provider_template(input.gateway_base_url, input.model, input.provider);
}

std::string switch_stamp(const Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanos <= 0 ? "0" : std::to_string(nanos);
}

}  // namespace wrenlow::codex_home
