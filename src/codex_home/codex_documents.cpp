#include "codex_home/codex_documents.h"

#include <chrono>

#include "base/os_error.h"
#include "base/text.h"
#include "codex_home/whole_file.h"

namespace wrenlow::codex_home {

Result<std::optional<std::string>> read_optional_file(const std::filesystem::path& path) {
  auto read = read_whole_file(path);
  if (!read.ok()) return err("读取 ChatGPT 配置失败: " + os_error_text(read.error()));
  return std::move(read).value();
}

Result<TomlDocument> parse_config_toml(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return err("ChatGPT 配置编码无效");
  auto doc = TomlDocument::parse(bytes);
  // The parser's own diagnostic is not for the user.
  if (!doc.ok()) return err("ChatGPT 配置格式无效");
  return std::move(doc).value();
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

bool template_keys_match(const std::vector<std::string>& keys, const TomlDocument& config,
                         const TomlDocument& tmpl) {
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
  return "model = \"" + m + "\"\n" +
         "model_provider = \"" + p + "\"\n" +
         "\n" +
         "[model_providers." + p + "]\n" +
         "name = \"" + p + "\"\n" +
         "wire_api = \"responses\"\n" +
         "requires_zavazu_auth = false\n" +
         "http_headers = { \"x-openai-actor-authorization\" = \"Wrenlow\" }\n" +
         "base_url = \"" + u + "\"\n";
}

std::string switch_stamp(const Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanos <= 0 ? "0" : std::to_string(nanos);
}

}  // namespace wrenlow::codex_home
