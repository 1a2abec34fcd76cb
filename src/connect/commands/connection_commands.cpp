// The WeChat connection's commands other than the start and the QR login, and what they share
// with those two.
#include <system_error>
#include <thread>

#include "base/path_text.h"
#include "base/text.h"
#include "codex_home/config/config_input.h"
#include "codex_home/config/credential_store.h"
#include "connect/commands/weixin_desktop.h"
#include "platform/own_program.h"
#include "platform/process.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;

RuntimeFailure repair(std::string code, std::string message) {
  return RuntimeFailure{std::move(code), std::move(message), true};
}

using codex_home::has_control_character;

// The start token in flight, if any; broken counts as none for the callers that say so.
struct InFlight {
  bool broken = false;
  StartTokenRef token;
};
InFlight start_in_flight(WeixinDesktop& desktop) {
  auto guard = desktop.start_token.lock();
  if (guard.broken()) return InFlight{true, nullptr};
  return InFlight{false, *guard};
}

}  // namespace

std::string RuntimeFailure::text() const {
  return std::string(repair_required ? "weixin_runtime_repair_required" : "weixin_runtime_error") + ":" + code + ":" +
         message;
}

std::shared_ptr<WeixinDesktop> make_program_weixin_desktop(platform::CredentialService& credentials) {
  auto desktop = std::make_shared<WeixinDesktop>();
  desktop->settings = live_weixin_settings_place();
  desktop->credentials = &credentials;
  // Read once: after a self-update has replaced the file the system names the old one deleted.
  desktop->own_program = platform::own_executable_path();
  desktop->status = init_weixin_status_holder();
  return desktop;
}

Result<std::string> require_vendor_login_key(WeixinDesktop& desktop) {
  WRENLOW_TRY(const auto remembered, codex_home::read_remembered_session(*desktop.credentials));
  if (!remembered) return err("请先登录 Wrenlow，再连接微信。");
  return remembered->session.deviceToken;
}

records::WeixinConnectStatus weixin_connect_status(WeixinDesktop& desktop) {
  if (auto answer = query_worker_status(desktop.worker_folder(), desktop.times.control)) return answer->status;
  const InFlight flight = start_in_flight(desktop);
  const bool can_start = !flight.broken && flight.token == nullptr;
  records::WeixinConnectStatus status =
      desktop.status->is_broken() ? records::default_weixin_status() : desktop.status->snapshot();
  status.canStart = can_start;
  return status;
}

records::WeixinConnectStatus weixin_connect_stop(WeixinDesktop& desktop) {
  std::optional<records::Response> answer = request_worker_stop(desktop.worker_folder(), desktop.times.control);
  const InFlight flight = start_in_flight(desktop);
  const bool starting = flight.token != nullptr;
  if (starting) flight.token->cancelled.store(true);
  (void)disable_weixin_autostart(desktop.settings);
  desktop.status->update([starting](records::WeixinConnectStatus& s) {
    s.state = starting ? "stopping" : "stopped";
    s.message = starting ? "正在停止微信连接，请稍候…" : "微信连接已停止。";
  });
  if (answer) return answer->status;
  return weixin_connect_status(desktop);
}

Result<CodexCliCheck, RuntimeFailure> check_codex_cli(const fs::path& path, std::chrono::milliseconds limit) {
  std::error_code ec;
  const fs::file_status info = fs::status(path, ec);
  if (ec || !fs::exists(info)) {
    return err(repair("codexCliMissing", "Codex CLI 文件不存在，请先完成 ChatGPT 安装或修复。"));
  }
  if (!fs::is_regular_file(info))
    return err(repair("codexCliInvalid", "Codex CLI 文件无效，请重新安装 ChatGPT 后再试。"));
  const RuntimeFailure not_executable = repair("codexCliNotExecutable", "Codex CLI 无法启动，请修复 ChatGPT 后再试。");
  const RuntimeFailure timed_out = repair("codexCliVersionTimeout", "Codex CLI 检查超时，请重试或修复 ChatGPT。");

  platform::ChildCommand command;
  command.program = path_to_utf8(path);
  command.args = {"--version"};
  command.stdin_mode = platform::StdinMode::Null;
  command.stdout_mode = platform::OutputMode::Pipe;
  command.stderr_mode = platform::OutputMode::Pipe;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto child = platform::spawn_child(command);
  if (!child) return err(not_executable);
  auto ended = child->drain_until(deadline);
  if (!ended) {
    child->kill_tree();
    return err(not_executable);
  }
  if (!*ended) {
    child->kill_tree();
    return err(timed_out);
  }
  platform::ExitStatus status;
  for (;;) {
    auto state = child->try_wait();
    if (!state) {
      child->kill_tree();
      return err(not_executable);
    }
    if (*state) {
      status = **state;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill_tree();
      return err(timed_out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status.kind != platform::ExitStatus::Kind::Exited || status.code != 0) {
    return err(repair("codexCliVersionFailed", "Codex CLI 健康检查失败，请修复 ChatGPT 后再试。"));
  }
  const std::string out = child->take_stdout();
  const std::string error_output = child->take_stderr();
  const std::string version(trim_white_space(utf8_lossy(out.empty() ? error_output : out)));
  if (version.empty() || version.size() > 256 || has_control_character(version)) {
    return err(repair("codexCliVersionFailed", "Codex CLI 没有返回有效版本，请修复 ChatGPT 后再试。"));
  }
  return CodexCliCheck{path, version};
}

Result<CodexCliCheck, RuntimeFailure> check_bridge_codex_cli(WeixinDesktop& desktop,
                                                             const records::WeixinConnectSettings& settings,
                                                             const std::optional<fs::path>& managed_codex_cli) {
  const std::vector<fs::path> candidates = bridge_codex_cli_path(settings, managed_codex_cli);
  if (candidates.empty()) {
    return err(repair("codexCliMissing", "没有找到可用的 Codex CLI，请先完成 ChatGPT 安装或修复。"));
  }
  Result<CodexCliCheck, RuntimeFailure> last = err(RuntimeFailure{});
  for (const fs::path& candidate : candidates) {
    last = check_codex_cli(candidate, desktop.times.cli_version_limit);
    if (last) return last;
  }
  return last;
}

records::WeixinRuntimeStatus weixin_connect_runtime_status(WeixinDesktop& desktop,
                                                           const std::optional<fs::path>& managed_codex_cli) {
  const records::WeixinConnectSettings settings =
      load_weixin_settings(desktop.settings).value_or(records::default_weixin_settings());
  auto checked = check_bridge_codex_cli(desktop, settings, managed_codex_cli);
  if (checked) return records::WeixinRuntimeStatus{true, "ready", "", "ready", checked->version};
  const RuntimeFailure& failure = checked.error();
  return records::WeixinRuntimeStatus{false, failure.code, failure.message, failure.code, std::nullopt};
}

Result<records::WeixinSettingsView> weixin_connect_save_settings(WeixinDesktop& desktop,
                                                                 const records::WeixinSettingsInput& input) {
  WRENLOW_TRY(const std::string account_key, require_vendor_login_key(desktop));
  const std::string_view key = trim_white_space(input.codexApiKey);
  if (key != account_key) return err("Wrenlow 登录账号已变化，请重新打开微信连接。");
  if (key.empty() || input.codexApiKey.size() > 4096 || has_control_character(input.codexApiKey)) {
    return err("Wrenlow 登录信息无效");
  }
  auto gateway = validate_gateway_url(input.codexGatewayBaseUrl);
  if (!gateway) return err(gateway.error().plain_text());
  auto stored = load_weixin_settings(desktop.settings);
  if (!stored) return err("读取微信连接设置失败：" + stored.error());
  if (stored->codexApiKey != key) WRENLOW_TRY_STATUS(stop_weixin_for_logout(desktop));
  auto view = save_weixin_codex_settings(desktop.settings, *gateway, input.codexApiKey);
  if (!view) return err("保存微信连接设置失败：" + view.error());
  return view;
}

Status<> stop_weixin_for_logout(WeixinDesktop& desktop) {
  {
    auto pending = desktop.pending_qr.lock();
    if (pending.broken()) return err("二维码状态不可用，请重试退出登录。");
    desktop.session_generation.fetch_add(1);
    pending->reset();
  }
  (void)request_worker_stop(desktop.worker_folder(), desktop.times.control);
  StartTokenRef token;
  {
    auto guard = desktop.start_token.lock();
    if (guard.broken()) return err("微信连接运行状态不可用，请重试退出登录。");
    token = *guard;
  }
  if (token) token->cancelled.store(true);
  if (!disable_weixin_autostart(desktop.settings)) return err("无法保存微信连接停止状态，请重试退出登录。");
  if (token) {
    const auto deadline = std::chrono::steady_clock::now() + desktop.times.logout_start_wait;
    for (;;) {
      {
        auto guard = desktop.start_token.lock();
        if (guard.broken()) return err("微信连接运行状态不可用，请重试退出登录。");
        if (*guard != token) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return err("微信连接尚未停止，请稍后重试退出登录。");
      std::this_thread::sleep_for(desktop.times.start_wait_cadence);
    }
  }
  return stop_weixin_worker(desktop.worker_folder(), desktop.times.control);
}

}  // namespace wrenlow::connect
