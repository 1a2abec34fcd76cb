#include "connect/worker/worker_task.h"

#include "connect/app_server/codex_processes.h"
#include "connect/app_server/prompt_runner.h"
#include "connect/stop_watch.h"
#include "connect/weixin/ilink_client.h"
#include "connect/weixin_settings.h"
#include "connect/worker/worker_waits.h"

namespace wrenlow::connect {

std::string redact_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(secret, start)) != std::string_view::npos; start = found + secret.size()) {
    out.append(text.substr(start, found - start));
    out += "[redacted]";
  }
  out.append(text.substr(start));
  return out;
}

Result<AppServerConnection, ErrorChain> prepare_weixin_bridge(const std::filesystem::path& app_data,
                                                              const records::WeixinConnectSettings& settings,
                                                              const StopFlag& stop, const AppServerLimits& limits,
                                                              const HttpRoute& ilink_route) {
  const auto stopped = [&stop] { return stop.is_requested(); };
  const ErrorChain stop_text{std::string(kStoppedText)};
  records::WeixinConnectSettings normalized = normalize_weixin_settings(settings);
  normalized.enabled = false;
  if (normalized.token.empty()) return err(ErrorChain("请先扫码登录微信"));
  WRENLOW_TRY(const std::filesystem::path work_dir, bridge_work_dir(normalized));
  // Only whether the client can be made: no request is sent here.
  WRENLOW_TRY_STATUS(build_weixin_http_client(normalized.baseUrl, normalized.token, normalized.routeTag, ilink_route));
  if (stopped()) return err(stop_text);
  WRENLOW_TRY(const CodexRunConfig config, write_weixin_codex_home(app_data, normalized, work_dir));
  if (stopped()) return err(stop_text);
  auto started = start_app_server(config, StopCheck{&stop, kWorkerStopCadence}, limits);
  if (!started && started.error().is_stopped()) return err(stop_text);
  if (started && stopped()) return err(stop_text);  // the connection, dropped here, ends its child
  return started;
}

void weixin_worker_loop(const std::filesystem::path& app_data, const records::WeixinConnectSettings& settings,
                        const StopFlag& stop, WeixinStatusHolder& status, std::string_view token,
                        std::string_view codex_api_key, const WorkerTimes& times, const NetworkRoutes& routes) {
  Status<ErrorChain> outcome;
  auto prepared = prepare_weixin_bridge(app_data, settings, stop, times.bridge.prompt.limits, routes.ilink);
  if (!prepared) {
    outcome = err(std::move(prepared).error());
  } else {
    outcome = run_weixin_bridge(app_data, settings, stop, status, std::move(prepared).value(), times.bridge, routes);
  }
  if (!outcome) {
    const std::string shown = redact_secret(redact_secret(outcome.error().full_text(), token), codex_api_key);
    status.update([&](records::WeixinConnectStatus& s) {
      s.state = "error";
      s.message = shown;
    });
  }
  if (stop.is_requested()) return;
  (void)wait_until_stopped(times.linger, stop);
}

}  // namespace wrenlow::connect
