// The bridge loop of the WeChat worker: it long-polls the bot's updates, passes each message
// through a fixed series of filters, answers the text ones through Codex and keeps the
// per-account state file and the worker's status up to date.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/stop.h"
#include "connect/app_server/prompt_runner.h"
#include "connect/error_chain.h"
#include "connect/network_routes.h"
#include "connect/weixin_status.h"
#include "records/ilink_replies.h"
#include "records/weixin_connect.h"

namespace wrenlow::connect {

inline constexpr std::string_view kThinkingReply = "正在思考，请稍候…";
inline constexpr std::string_view kTooLongReply = "消息内容太长，请缩短后重新发送。";

// Time constants of one bridge run; tests shorten them.
struct BridgeTimes {
  Duration retry_pause = std::chrono::seconds(2);
  std::uint64_t first_poll_timeout_ms = 35000;
  // Messages older than this are left alone.
  std::int64_t max_age_ms = 300000;
  PromptRunnerTimes prompt;
};

// The folder Codex works in: `workDir` as given when set, else the user's home folder, else the
// process's current folder; "工作目录不存在：{}" when that is not an existing folder.
Result<std::filesystem::path, ErrorChain> bridge_work_dir(const records::WeixinConnectSettings& normalized);

// Runs until the stop flag or an expired bot session ends it (success), or until a start-up step
// or a state-file write fails. The connection is the one the worker task prepared.
Status<ErrorChain> run_weixin_bridge(const std::filesystem::path& app_data,
                                     const records::WeixinConnectSettings& settings, const StopFlag& stop,
                                     WeixinStatusHolder& status, AppServerConnection connection,
                                     const BridgeTimes& times = {}, const NetworkRoutes& routes = {});

std::optional<std::string> message_item_text(const records::WeixinMessageItem& item);
// The text of the first item that has one.
std::optional<std::string> message_text(const records::WeixinMessage& message);
// "peer|message_id|seq|create_time_ms|client_id", the texts trimmed.
std::string processed_message_key(const records::WeixinMessage& message);

// Asks the child to end, waits for it, then drops the connection.
void shutdown_app_server(AppServerConnection connection);

}  // namespace wrenlow::connect
