// The WeChat connection's settings file and what is derived from it: the folders every WeChat file
// lives in, the file under its two locks (a process-wide mutex, then a lock file shared with the
// worker process), the operations that change it, the page's view of it, the normalised copy a
// bridge run works on, the gateway URL check and the bridge's own Codex home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/paths.h"
#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "connect/codex_run_config.h"
#include "connect/error_chain.h"
#include "platform/file_lock.h"
#include "records/weixin_connect.h"

namespace wrenlow::connect {

inline constexpr std::string_view kWeixinSettingsFile = "weixin-connect-settings.json";
inline constexpr std::string_view kWeixinSettingsLockFile = "weixin-settings.lock";
inline constexpr std::string_view kWeixinCodexHome = "weixin-codex-home";
inline constexpr std::uint64_t kWeixinSettingsMaxBytes = 1048576;

inline constexpr std::string_view kSettingsLockBroken = "微信连接设置锁不可用";
inline constexpr std::string_view kSettingsTooLarge = "微信连接设置文件过大";
inline constexpr std::string_view kAccountChanged = "Wrenlow 登录账号已变化，请重新连接微信。";

// "Wrenlow" under LOCALAPPDATA, else "AppData/Local/Wrenlow" under USERPROFILE, else HOME, else
// the relative folder "."; never fails. Empty variables count as unset, as everywhere.
std::filesystem::path app_data_dir(const EnvironmentLookup& env);
std::filesystem::path app_data_dir();
// USERPROFILE, else HOME, else "无法读取用户目录".
Result<std::filesystem::path> user_home_dir();

// The process-wide lock of the settings file (`WEIXIN_SETTINGS_LOCK`).
PoisonableMutex<>& weixin_settings_lock();

// Where the settings live and which process-wide lock guards them; the live place is the app data
// folder and the process's lock. Tests point both elsewhere.
struct WeixinSettingsPlace {
  std::filesystem::path app_data;
  PoisonableMutex<>* lock = nullptr;

  std::filesystem::path settings_file() const { return app_data / path_from_utf8(kWeixinSettingsFile); }
  std::filesystem::path lock_file() const { return app_data / path_from_utf8(kWeixinSettingsLockFile); }
};
WeixinSettingsPlace live_weixin_settings_place();

// Creates the folder and takes the lock file, waiting as long as another holder keeps it.
Result<platform::LockFile> open_weixin_settings_lock(const WeixinSettingsPlace& place);
// No lock taken: the callers hold both.
Result<records::WeixinConnectSettings> read_weixin_settings_file(const WeixinSettingsPlace& place);
Status<> write_weixin_settings_file(const WeixinSettingsPlace& place, const records::WeixinConnectSettings& settings);

// The shape of every changing operation: the process-wide lock (refused when broken), the lock
// file, read, `change` (which answers the result; its error writes nothing), write, release in
// reverse order. A failure at any step writes nothing.
template <class Change>
auto update_weixin_settings(const WeixinSettingsPlace& place, Change change)
    -> decltype(change(std::declval<records::WeixinConnectSettings&>())) {
  auto guard = place.lock->lock();
  if (guard.broken()) return err(std::string(kSettingsLockBroken));
  auto file_lock = open_weixin_settings_lock(place);
  if (!file_lock) return err(std::move(file_lock).error());
  auto settings = read_weixin_settings_file(place);
  if (!settings) return err(std::move(settings).error());
  auto result = change(*settings);
  if (!result) return result;
  if (auto written = write_weixin_settings_file(place, *settings); !written) {
    return err(std::move(written).error());
  }
  file_lock->release();
  return result;
}

// Each of these takes both locks for its whole read (and change and write).
Result<records::WeixinConnectSettings> load_weixin_settings(const WeixinSettingsPlace& place);
Result<records::WeixinConnectSettings> save_weixin_login(const WeixinSettingsPlace& place, std::string_view token,
                                                         std::string_view base_url, std::string_view route_tag,
                                                         std::string_view account_id);
// `gateway_url` is the result of validate_gateway_url; the key is stored trimmed.
Result<records::WeixinSettingsView> save_weixin_codex_settings(const WeixinSettingsPlace& place,
                                                               std::string_view gateway_url,
                                                               std::string_view device_key);
Result<records::WeixinConnectSettings> migrate_legacy_gateway_url(const WeixinSettingsPlace& place,
                                                                  std::string_view account_key);
Status<> disable_weixin_autostart(const WeixinSettingsPlace& place);
// Clears `enabled` only for the login that is still current; the file is rewritten either way.
Status<> disable_autostart_if_current(const WeixinSettingsPlace& place, std::string_view token,
                                      std::string_view device_key);

records::WeixinSettingsView weixin_settings_view(const records::WeixinConnectSettings& settings);
// The command's body: the view, or "读取微信连接设置失败：{}".
Result<records::WeixinSettingsView> weixin_connect_settings(const WeixinSettingsPlace& place);

// The copy a bridge run works on: trimmed, defaults for blanks, sandbox reduced to the three modes.
records::WeixinConnectSettings normalize_weixin_settings(const records::WeixinConnectSettings& settings);

// The gateway base URL in canonical form (no trailing "/"), or "Gateway 地址无效",
// "Gateway 必须使用 HTTPS" or "Gateway 地址包含不允许的内容".
Result<std::string, ErrorChain> validate_gateway_url(std::string_view text);

// The Codex tools the bridge may run, in order: the configured path, then the managed install's
// tool (found by the caller, which sees the ChatGPT installation); neighbouring equal paths merged.
std::vector<std::filesystem::path> bridge_codex_cli_path(const records::WeixinConnectSettings& settings,
                                                         const std::optional<std::filesystem::path>& managed_codex_cli);

// The provider template of the bridge's Codex home.
std::string weixin_provider_template(std::string_view model, std::string_view provider_base_url);
// Points the bridge's Codex home (in `app_data`) at the gateway; the settings are normalised.
Result<CodexRunConfig, ErrorChain> write_weixin_codex_home(const std::filesystem::path& app_data,
                                                           const records::WeixinConnectSettings& settings,
                                                           const std::filesystem::path& work_dir);

}  // namespace wrenlow::connect
