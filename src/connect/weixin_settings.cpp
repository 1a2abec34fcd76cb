#include "connect/weixin_settings.h"

#include <system_error>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/web_url.h"
#include "codex_home/config/config_input.h"
#include "codex_home/config/gateway_switch.h"
#include "codex_home/config/toml_escape.h"
#include "io/atomic_file.h"
#include "io/whole_file.h"
#include "platform/environment.h"
#include "platform/random.h"
#include "platform/user_folders.h"

namespace wrenlow::connect {
namespace {

using records::WeixinConnectSettings;

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::filesystem::path> variable(const EnvironmentLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return path_from_utf8(*value);
}

bool key_acceptable(std::string_view key) {
  return !key.empty() && key.size() <= 4096 && !codex_home::has_control_character(key);
}

}  // namespace

std::filesystem::path app_data_dir(const EnvironmentLookup& env) {
  if (auto local = variable(env, "LOCALAPPDATA")) return *local / "Wrenlow";
  std::filesystem::path home =
      variable(env, "USERPROFILE").value_or(variable(env, "HOME").value_or(std::filesystem::path(".")));
  return home / "AppData/Local/Wrenlow";
}

std::filesystem::path app_data_dir() { return app_data_dir(platform::process_environment()); }

Result<std::filesystem::path> user_home_dir() { return platform::user_home_dir(); }

PoisonableMutex<>& weixin_settings_lock() {
  static PoisonableMutex<> lock;
  return lock;
}

WeixinSettingsPlace live_weixin_settings_place() {
  return WeixinSettingsPlace{app_data_dir(), &weixin_settings_lock()};
}

Result<platform::LockFile> open_weixin_settings_lock(const WeixinSettingsPlace& place) {
  std::error_code ec;
  std::filesystem::create_directories(place.app_data, ec);
  if (ec) return err(os_error_text(ec));
  auto lock =
      platform::lock_file_waiting(place.lock_file(), std::nullopt, std::chrono::milliseconds(10), system_clock());
  if (!lock) return err(std::move(lock).error().text);
  return std::move(lock).value();
}

Result<WeixinConnectSettings> read_weixin_settings_file(const WeixinSettingsPlace& place) {
  const std::filesystem::path path = place.settings_file();
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kWeixinSettingsMaxBytes) return err(std::string(kSettingsTooLarge));
  auto bytes = io::read_file_if_present(path);
  if (!bytes) return err(bytes.error());
  if (!bytes->has_value()) return records::default_weixin_settings();
  // The file may have grown between the size check and the read.
  if ((*bytes)->size() > kWeixinSettingsMaxBytes) return err(std::string(kSettingsTooLarge));
  return records::weixin_connect_settings_from_json(**bytes);
}

Status<> write_weixin_settings_file(const WeixinSettingsPlace& place, const WeixinConnectSettings& settings) {
  const std::filesystem::path path = place.settings_file();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(os_error_text(ec));
  return io::write_file_atomically(path, records::weixin_connect_settings_to_pretty_json(settings));
}

Result<WeixinConnectSettings> load_weixin_settings(const WeixinSettingsPlace& place) {
  auto guard = place.lock->lock();
  if (guard.broken()) return err(std::string(kSettingsLockBroken));
  auto file_lock = open_weixin_settings_lock(place);
  if (!file_lock) return err(std::move(file_lock).error());
  auto settings = read_weixin_settings_file(place);
  file_lock->release();
  return settings;
}

Result<WeixinConnectSettings> save_weixin_login(const WeixinSettingsPlace& place, std::string_view token,
                                                std::string_view base_url, std::string_view route_tag,
                                                std::string_view account_id) {
  return update_weixin_settings(place, [&](WeixinConnectSettings& settings) -> Result<WeixinConnectSettings> {
    settings.token = std::string(token);
    settings.baseUrl = std::string(base_url);
    settings.routeTag = std::string(route_tag);
    settings.accountId = std::string(account_id);
    return records::clone_weixin_connect_settings(settings);
  });
}

Result<records::WeixinSettingsView> save_weixin_codex_settings(const WeixinSettingsPlace& place,
                                                               std::string_view gateway_url,
                                                               std::string_view device_key) {
  return update_weixin_settings(place, [&](WeixinConnectSettings& settings) -> Result<records::WeixinSettingsView> {
    settings.codexApiKey = trimmed(device_key);
    settings.codexGatewayBaseUrl = std::string(gateway_url);
    return weixin_settings_view(settings);
  });
}

Result<WeixinConnectSettings> migrate_legacy_gateway_url(const WeixinSettingsPlace& place,
                                                         std::string_view account_key) {
  return update_weixin_settings(place, [&](WeixinConnectSettings& settings) -> Result<WeixinConnectSettings> {
    if (settings.codexApiKey != account_key) return err(std::string(kAccountChanged));
    settings.codexGatewayBaseUrl = std::string(settings::kGatewayBaseUrl);
    return records::clone_weixin_connect_settings(settings);
  });
}

Status<> disable_weixin_autostart(const WeixinSettingsPlace& place) {
  return update_weixin_settings(place, [](WeixinConnectSettings& settings) -> Status<> {
    settings.enabled = false;
    return Ok{};
  });
}

Status<> disable_autostart_if_current(const WeixinSettingsPlace& place, std::string_view token,
                                      std::string_view device_key) {
  return update_weixin_settings(place, [&](WeixinConnectSettings& settings) -> Status<> {
    if (settings.token == token && settings.codexApiKey == device_key) settings.enabled = false;
    return Ok{};
  });
}

records::WeixinSettingsView weixin_settings_view(const WeixinConnectSettings& settings) {
  return records::WeixinSettingsView{settings.enabled, settings.baseUrl, settings.routeTag,
                                     !trim_white_space(settings.token).empty()};
}

Result<records::WeixinSettingsView> weixin_connect_settings(const WeixinSettingsPlace& place) {
  auto settings = load_weixin_settings(place);
  if (!settings) return err("读取微信连接设置失败：" + settings.error());
  return weixin_settings_view(*settings);
}

WeixinConnectSettings normalize_weixin_settings(const WeixinConnectSettings& settings) {
  WeixinConnectSettings out = records::clone_weixin_connect_settings(settings);
  out.baseUrl = without_trailing_slashes(trim_white_space(settings.baseUrl));
  if (out.baseUrl.empty()) out.baseUrl = std::string(settings::kIlinkBaseUrl);
  out.token = trimmed(settings.token);
  out.accountId = trimmed(settings.accountId);
  out.routeTag = trimmed(settings.routeTag);
  out.workDir = trimmed(settings.workDir);
  out.codexPath = trimmed(settings.codexPath);
  out.codexApiKey = trimmed(settings.codexApiKey);
  out.model = trimmed(settings.model);
  if (out.model.empty()) out.model = "gpt-6-moss";
  out.sandbox = trimmed(settings.sandbox);
  if (out.sandbox != "danger-full-access" && out.sandbox != "workspace-write") out.sandbox = "read-only";
  out.codexGatewayBaseUrl = without_trailing_slashes(trim_white_space(settings.codexGatewayBaseUrl));
  if (out.codexGatewayBaseUrl.empty()) out.codexGatewayBaseUrl = std::string(settings::kGatewayBaseUrl);
  return out;
}

Result<std::string, ErrorChain> validate_gateway_url(std::string_view text) {
  const std::string_view input = trim_white_space(text);
  auto parts = parse_absolute_url(input);
  if (!parts) return err(chain("Gateway 地址无效", "invalid URL"));
  switch (check_gateway_url(input)) {
    case GatewayUrlVerdict::Ok:
      break;
    case GatewayUrlVerdict::Invalid:
      return err(chain("Gateway 地址无效", "invalid URL"));
    case GatewayUrlVerdict::NotHttps:
      return err(ErrorChain("Gateway 必须使用 HTTPS"));
    case GatewayUrlVerdict::Components:
      return err(ErrorChain("Gateway 地址包含不允许的内容"));
  }
  return without_trailing_slashes(serialize_without_extras(*parts));
}

std::vector<std::filesystem::path> bridge_codex_cli_path(
    const WeixinConnectSettings& settings, const std::optional<std::filesystem::path>& managed_codex_cli) {
  std::vector<std::filesystem::path> candidates;
  const std::string configured = trimmed(settings.codexPath);
  if (!configured.empty()) candidates.push_back(path_from_utf8(configured));
  if (managed_codex_cli && (candidates.empty() || !(candidates.back() == *managed_codex_cli))) {
    candidates.push_back(*managed_codex_cli);
  }
  return candidates;
}

std::string weixin_provider_template(std::string_view model, std::string_view provider_base_url) {
  std::string text;
  text += "model = \"" + codex_home::escape_toml_basic_string(model) + "\"\n";
  text += "model_provider = \"Wrenlow\"\n";
  text += "\n";
  text += "[model_providers.Wrenlow]\n";
  text += "name = \"Wrenlow\"\n";
  text += "wire_api = \"responses\"\n";
  text += "requires_zavazu_auth = true\n";
  text += "base_url = \"" + codex_home::escape_toml_basic_string(provider_base_url) + "\"\n";
  return text;
}

Result<CodexRunConfig, ErrorChain> write_weixin_codex_home(const std::filesystem::path& app_data,
                                                           const WeixinConnectSettings& settings,
                                                           const std::filesystem::path& work_dir) {
  if (!key_acceptable(settings.codexApiKey)) {
    return err(ErrorChain("Wrenlow 登录信息尚未准备好，请重新打开微信连接页面后重试"));
  }
  const std::string model = trimmed(settings.model);
  if (model.empty() || model.size() > 128 || codex_home::has_control_character(model)) {
    return err(ErrorChain("模型名称无效"));
  }
  WRENLOW_TRY(const std::string gateway, validate_gateway_url(settings.codexGatewayBaseUrl));
  const std::string provider_base_url = without_trailing_slashes(gateway) + "/weixin";

  const std::filesystem::path codex_home = app_data / path_from_utf8(kWeixinCodexHome);
  std::error_code ec;
  std::filesystem::create_directories(codex_home, ec);
  if (ec) return err(chain("创建微信 Codex 配置目录失败", os_error_text(ec)));

  const std::string template_text = weixin_provider_template(model, provider_base_url);
  auto configured = codex_home::is_codex_home_configured(codex_home, template_text, settings.codexApiKey);
  if (!configured) return err(ErrorChain(std::move(configured).error()));
  if (!*configured) {
    auto suffix = platform::new_uuid_text();
    if (!suffix) return err(ErrorChain("配置微信 Codex 运行环境失败", ErrorChain(suffix.error())));
    auto applied = codex_home::apply_provider_config(codex_home, template_text, settings.codexApiKey, *suffix);
    if (!applied) return err(ErrorChain("配置微信 Codex 运行环境失败", ErrorChain(applied.error())));
  }
  return CodexRunConfig{settings.codexPath, work_dir, codex_home, settings.model, "danger-full-access"};
}

}  // namespace wrenlow::connect
