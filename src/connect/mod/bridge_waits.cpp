#include "connect/mod/bridge_waits.h"

namespace wrenlow::connect {

SleepOutcome sleep_until_stopped(Duration timer, const StopFlag& stop, Clock& clock) {
  return race_timer_against_stop(timer, stop, kBridgeStopCadence, clock) ? SleepOutcome::kStopped
                                                                         : SleepOutcome::kSlept;
}

SendReplyOutcome send_reply_until_stopped(const WeixinReply& reply, const StopFlag& stop) {
  StopWatch watch(stop, kBridgeStopCadence);
  ReplyOutcome outcome =
      send_weixin_reply_watched(*reply.client, reply.peer_id, reply.text, reply.context_token, watch);
  if (std::holds_alternative<ReplyStopped>(outcome)) return ReplyStopped{};
  return ReplySent{std::get<Status<ErrorChain>>(std::move(outcome))};
}

}  // namespace wrenlow::connect
