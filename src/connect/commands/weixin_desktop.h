// The desktop process's side of the WeChat connection: what its commands need from the rest of
// the program, the process-wide state they share (the start in flight, the vendor-login session
// counter, the pending QR login, the last known status), and the runtime failure record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "base/uuid.h"
#include "connect/weixin_settings.h"
#include "connect/weixin_status.h"
#include "connect/worker/worker_control.h"
#include "platform/credentials.h"

namespace wrenlow::connect {

// One start; its identity (the object) names it. `cancelled` goes from false to true at most once.
struct StartToken {
  std::atomic<bool> cancelled{false};
};
using StartTokenRef = std::shared_ptr<StartToken>;

struct WeixinPendingQr {
  Uuid id;
  std::string baseUrl;
  std::string routeTag;
  std::string qrcode;
  std::string qrContent;
  std::string qrSvg;
};

// A failure of the WeChat runtime; the page reads its text form "kind:code:message".
struct RuntimeFailure {
  std::string code;
  std::string message;
  bool repair_required = false;

  std::string text() const;
  bool operator==(const RuntimeFailure&) const = default;
};

struct CodexCliCheck {
  std::filesystem::path path;
  std::string version;
};

struct WeixinDesktopTimes {
  ControlTimes control;
  std::chrono::milliseconds start_deadline{90'000};
  std::chrono::milliseconds start_pass{100};
  std::chrono::milliseconds logout_start_wait{10'000};
  std::chrono::milliseconds start_wait_cadence{50};
  std::chrono::milliseconds cli_version_limit{8'000};
};

struct WeixinDesktop {
  WeixinSettingsPlace settings;
  platform::CredentialService* credentials = nullptr;
  // The file copied as each worker: the running program's own, or why the system could not name it.
  Result<std::filesystem::path> own_program = err("no program file");
  WeixinDesktopTimes times;
  // Where the QR login's iLink requests go besides their URLs.
  HttpRoute ilink_route;

  // `WEIXIN_START_TOKEN`, `WEIXIN_SESSION_GENERATION`, `WEIXIN_PENDING_QR`, `WEIXIN_STATUS`.
  PoisonableMutex<StartTokenRef> start_token;
  std::atomic<std::uint64_t> session_generation{0};
  PoisonableMutex<std::optional<WeixinPendingQr>> pending_qr;
  std::shared_ptr<WeixinStatusHolder> status = std::make_shared<WeixinStatusHolder>();

  std::filesystem::path worker_folder() const { return worker_dir(settings.app_data); }
};

// The program's own: the live settings place, the session's credential store, the running
// program's file, the process's status holder.
std::shared_ptr<WeixinDesktop> make_program_weixin_desktop(platform::CredentialService& credentials);

// --- the commands' bodies -------------------------------------------------------------------------
// `managed_codex_cli`: the Codex tool inside the managed ChatGPT install, when there is one; the
// application looks it up.

// The remembered vendor login's device token exactly as stored, or "请先登录 Wrenlow，再连接微信。".
Result<std::string> require_vendor_login_key(WeixinDesktop& desktop);

// Synchronous and never failing: the worker's status, else the last known one.
records::WeixinConnectStatus weixin_connect_status(WeixinDesktop& desktop);
records::WeixinConnectStatus weixin_connect_stop(WeixinDesktop& desktop);

Result<CodexCliCheck, RuntimeFailure> check_codex_cli(const std::filesystem::path& path,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(8));
Result<CodexCliCheck, RuntimeFailure> check_bridge_codex_cli(
    WeixinDesktop& desktop, const records::WeixinConnectSettings& settings,
    const std::optional<std::filesystem::path>& managed_codex_cli);
records::WeixinRuntimeStatus weixin_connect_runtime_status(
    WeixinDesktop& desktop, const std::optional<std::filesystem::path>& managed_codex_cli);

Result<records::WeixinSettingsView> weixin_connect_save_settings(WeixinDesktop& desktop,
                                                                 const records::WeixinSettingsInput& input);
Status<> stop_weixin_for_logout(WeixinDesktop& desktop);

Result<records::WeixinQrView> weixin_connect_qr_start(WeixinDesktop& desktop, std::string_view base_url,
                                                      std::string_view route_tag);
Result<records::WeixinQrView> weixin_connect_qr_status(WeixinDesktop& desktop);

// The login code as one line of SVG: EC level M, a quiet zone of 4 modules, at least 320 px.
Result<std::string, ErrorChain> render_login_qr_svg(std::string_view content);
// The same drawing for a given square of modules (true: dark), row by row.
std::string login_qr_svg(const std::vector<std::vector<bool>>& modules);

// Looks up the managed install's Codex tool. The start asks only once its own checks (the login,
// the settings, the bot login) have passed, so that a start refused on them costs no lookup (on
// Windows a package query).
using ManagedCodexCliLookup = std::function<std::optional<std::filesystem::path>()>;
Result<records::WeixinConnectStatus> weixin_connect_start(WeixinDesktop& desktop,
                                                          const ManagedCodexCliLookup& managed_codex_cli);
RuntimeFailure classify_bridge_failure(const ErrorChain& failure);

}  // namespace wrenlow::connect
