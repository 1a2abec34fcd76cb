// The one task of the WeChat worker process: it prepares the bridge (settings checks, the bridge's
// Codex home, a started app-server) while watching the stop flag, runs the bridge loop, turns a
// failure into the "error" status with both secrets hidden, and lingers so the desktop can read it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/stop.h"
#include "connect/app_server/app_server_connection.h"
#include "connect/mod/bridge.h"
#include "connect/network_routes.h"
#include "connect/weixin_status.h"
#include "records/weixin_connect.h"

namespace wrenlow::connect {

struct WorkerTimes {
  // After a failed or expired run: the control channel keeps answering the last status.
  Duration linger = std::chrono::seconds(3);
  BridgeTimes bridge;
};

// Every occurrence of `secret`, left to right without overlaps, becomes "[redacted]".
std::string redact_secret(std::string_view text, std::string_view secret);

// The checks the bridge makes again itself, then a started, initialised app-server. A stop seen
// by the 50 ms watch ends it with "微信连接已停止" (an app-server already spawned is ended).
Result<AppServerConnection, ErrorChain> prepare_weixin_bridge(const std::filesystem::path& app_data,
                                                              const records::WeixinConnectSettings& settings,
                                                              const StopFlag& stop, const AppServerLimits& limits,
                                                              const HttpRoute& ilink_route = {});

// Runs to its end; every outcome is reported through the status.
void weixin_worker_loop(const std::filesystem::path& app_data, const records::WeixinConnectSettings& settings,
                        const StopFlag& stop, WeixinStatusHolder& status, std::string_view token,
                        std::string_view codex_api_key, const WorkerTimes& times = {},
                        const NetworkRoutes& routes = {});

}  // namespace wrenlow::connect
