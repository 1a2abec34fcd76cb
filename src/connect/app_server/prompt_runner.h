// One WeChat prompt answered through Codex: the quota check, the turn on the kept app-server
// connection in the sender's remembered thread, the exec fallback, and the one reply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/stop.h"
#include "connect/app_server/app_server_connection.h"
#include "records/weixin_connect.h"

namespace wrenlow::connect {

inline constexpr std::string_view kQuotaReplyText = "Wrenlow 可用额度已用完，请打开 Wrenlow 获取或购买更多额度后再试。";
inline constexpr std::string_view kEmptyAnswerText = "Codex 已完成处理，但没有返回文字内容。";
inline constexpr std::string_view kStoppedText = "微信连接已停止";

// Sends the reply to the message's sender with its context token while watching the stop flag:
// none when a stop cut the send, else the send's own outcome.
using SendReply = std::function<std::optional<Status<ErrorChain>>(const std::string& text)>;

// Time constants, shortened by tests.
struct PromptRunnerTimes {
  AppServerLimits limits;
  Duration turn_tick = std::chrono::milliseconds(200);
  Duration start_cadence = std::chrono::milliseconds(50);
  Duration exec_limit = std::chrono::seconds(600);
  Duration quota_limit = std::chrono::seconds(5);
};

// The connection the bridge keeps between prompts.
using ConnectionSlot = std::optional<AppServerConnection>;

// Success means the reply was sent. Errors: the send's own, the stop text, or, when neither the
// app-server nor the exec run answered, "Codex app-server 处理失败：…" (nothing sent). The quota
// check trusts `gateway_ca_file` instead of the system's authorities when it is not empty.
Status<ErrorChain> run_codex_prompt(std::string_view prompt, const SendReply& send_reply,
                                    const records::WeixinConnectSettings& settings, const CodexRunConfig& config,
                                    ConnectionSlot& slot, records::ConnectState& state, std::string_view sender_id,
                                    const StopFlag& stop, const PromptRunnerTimes& times = {},
                                    const std::filesystem::path& gateway_ca_file = {});

}  // namespace wrenlow::connect
