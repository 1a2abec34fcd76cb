// The program's side of the WeChat iLink bot API: the client that carries the bot credentials,
// the URL builder and fixed headers, the capped reading of replies, and the four exchanges (the
// long poll, sending a reply in chunks, the login QR code and its status).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/stop.h"
#include "connect/error_chain.h"
#include "connect/stop_watch.h"
#include "connect/weixin/http_status_text.h"
#include "io/http_client.h"
#include "records/ilink_replies.h"

namespace wrenlow::connect {

using HttpRoute = io::HttpRoute;

// Made only by build_weixin_http_client; read-only afterwards.
struct WeixinApiClient {
  std::string base_url;   // as validate_weixin_base_url returns it
  std::string token;      // trimmed; empty for the QR exchanges
  std::string route_tag;  // trimmed; empty when none is set
  std::chrono::milliseconds connect_timeout{10'000};
  // Added to the long poll's clamped timeout to give the whole exchange's deadline.
  std::chrono::milliseconds poll_deadline_margin{5'000};
  // The whole deadline of each QR-code exchange.
  std::chrono::milliseconds qr_deadline{40'000};
  io::HttpRoute route;
};

// What one exchange with the bot API came to.
using HttpOutcome = Result<io::HttpAnswer, io::HttpFailure>;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// `route` is where the client's requests go besides the URL; none: the system's resolver and
// authorities.
Result<WeixinApiClient, ErrorChain> build_weixin_http_client(std::string_view base_url, std::string_view token,
                                                             std::string_view route_tag, HttpRoute route = {});
Result<std::string, ErrorChain> ilink_url(const WeixinApiClient& client, std::string_view api_path);
Result<HeaderList, ErrorChain> ilink_base_headers(const WeixinApiClient& client);
// The base headers, then the bot token's and a fresh `x-wechat-uin`.
Result<HeaderList, ErrorChain> ilink_auth_headers(const WeixinApiClient& client);

// "读取{}失败" on the cause.
ErrorChain with_read_failed_context(std::string cause, std::string_view label);
// The status and body of an exchange whose body was read under its cap, or the read's failure.
Result<std::pair<long, std::string>, ErrorChain> read_response_body_capped(const HttpOutcome& exchange,
                                                                           std::string_view label);

// The long poll's timeout as sent: 1,000 to 60,000 ms.
std::chrono::milliseconds clamp_long_poll_timeout(std::uint64_t timeout_ms);

struct PollStopped {};
struct PollUpdates {
  records::WeixinUpdates updates;
};
struct PollFailed {
  ErrorChain error;
};
using PollOutcome = std::variant<PollStopped, PollUpdates, PollFailed>;

// Never fails as such: its failures come back as PollFailed. A stop seen by the 100 ms stop watch
// abandons the request.
PollOutcome poll_weixin_updates(const WeixinApiClient& client, std::string_view cursor, std::uint64_t timeout_ms,
                                const StopFlag& stop);

// Sends the text in chunks of 3,800 characters with a 100 ms pause after each accepted one.
Status<ErrorChain> send_weixin_reply(const WeixinApiClient& client, std::string_view peer_id, std::string_view text,
                                     std::string_view context_token);
// The same, given way to a stop at the watch's cadence (during a request or a pause).
struct ReplyStopped {};
using ReplyOutcome = std::variant<Status<ErrorChain>, ReplyStopped>;
ReplyOutcome send_weixin_reply_watched(const WeixinApiClient& client, std::string_view peer_id, std::string_view text,
                                       std::string_view context_token, StopWatch& stop_watch);

Result<records::WeixinQrCode, ErrorChain> fetch_bot_qrcode(const WeixinApiClient& client);
Result<records::WeixinQrStatus, ErrorChain> fetch_qrcode_status(const WeixinApiClient& client, std::string_view qrcode);

// Runs of `n` Unicode scalar values (n ≥ 1), the last one holding the rest; none for "".
std::vector<std::string> split_into_char_chunks(std::string_view text, std::size_t n);
std::string format_send_rejected(std::int64_t ret, std::int64_t errcode, std::string_view errmsg);

// The request bodies, compact with keys in ascending order.
std::string getupdates_body(std::string_view cursor);
std::string sendmessage_body(std::string_view client_id, std::string_view context_token, std::string_view peer_id,
                             std::string_view chunk);

}  // namespace wrenlow::connect
