// The bridge's waits that give way to a stop, each raced against the 100 ms stop watch: a pause
// and a reply being sent. Each completes exactly once and has no error of its own.
#pragma once

#include <string>
#include <variant>

#include "base/clock.h"
#include "base/stop.h"
#include "connect/weixin/ilink_client.h"

namespace wrenlow::connect {

enum class SleepOutcome { kSlept, kStopped };
SleepOutcome sleep_until_stopped(Duration timer, const StopFlag& stop, Clock& clock = system_clock());

struct WeixinReply {
  const WeixinApiClient* client = nullptr;
  std::string peer_id;
  std::string text;
  std::string context_token;
};
struct ReplySent {
  Status<ErrorChain> result;  // the send's own outcome, not judged here
};
using SendReplyOutcome = std::variant<ReplySent, ReplyStopped>;
// Dropping the send on a stop abandons its HTTP request; the reply may or may not have arrived.
SendReplyOutcome send_reply_until_stopped(const WeixinReply& reply, const StopFlag& stop);

}  // namespace wrenlow::connect
