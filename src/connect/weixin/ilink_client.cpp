#include "connect/weixin/ilink_client.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/base64.h"
#include "base/text.h"
#include "base/web_url.h"
#include "connect/weixin/base_url.h"
#include "json/writer.h"
#include "platform/random.h"

namespace wrenlow::connect {
namespace {

using records::WeixinQrCode;
using records::WeixinQrStatus;
using records::WeixinUpdates;

constexpr std::size_t kMaxToken = 16384;
constexpr std::size_t kMaxRouteTag = 2048;
constexpr std::size_t kUpdatesCap = 8388608;
constexpr std::size_t kReplyCap = 1048576;
constexpr std::size_t kMaxMessages = 512;
constexpr std::size_t kMaxCursor = 262144;
constexpr std::size_t kChunkCharacters = 3800;
constexpr std::chrono::milliseconds kSendDeadline{15'000};
constexpr std::chrono::milliseconds kChunkPause{100};

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 0x08 || (c >= 0x0A && c <= 0x1F) || c == 0x7F;
  });
}

bool successful(long status) { return status >= 200 && status <= 299; }

bool only_ascii_white_space(std::string_view body) {
  return std::all_of(body.begin(), body.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

std::string form_urlencoded_pair(std::string_view name, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto encode = [](std::string_view text) {
    std::string out;
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  return encode(name) + "=" + encode(value);
}

// How an exchange ended, as the bot API's callers tell the cases apart: no reply head before the
// deadline, no head for another reason, a head without its body, a body over the cap, a stop.
enum class End { kDone, kSendTimedOut, kSendFailed, kReadFailed, kTooLarge, kAbandoned };

End end_of(const HttpOutcome& exchange) {
  if (exchange) return End::kDone;
  const io::HttpFailure& failure = exchange.error();
  switch (failure.kind) {
    case io::HttpFailure::Kind::kStopped:
      return End::kAbandoned;
    case io::HttpFailure::Kind::kTooLarge:
      return End::kTooLarge;
    case io::HttpFailure::Kind::kTimedOut:
      if (!failure.head_received) return End::kSendTimedOut;
      break;
    default:
      break;
  }
  return failure.head_received ? End::kReadFailed : End::kSendFailed;
}

// The library's own text for a failed exchange.
const std::string& failure_text(const HttpOutcome& exchange) { return exchange.error().detail; }

// Only the headers the exchange names, and the ones HTTP itself needs, go out; redirects are not
// followed.
HttpOutcome exchange_with(const WeixinApiClient& client, bool post, std::string url, const HeaderList& headers,
                          std::string body, std::chrono::milliseconds deadline, std::size_t cap, StopWatch* watch) {
  io::HttpRequest request;
  request.post = post;
  request.url = std::move(url);
  for (const auto& [name, value] : headers) request.headers.push_back(name + ": " + value);
  request.headers.emplace_back("Accept:");
  request.headers.emplace_back("Expect:");
  request.body = std::move(body);
  request.schemes = "https";
  request.timeout = deadline;
  request.connect_timeout = client.connect_timeout;
  request.body_cap = cap;
  request.route = client.route;
  request.stop = watch;
  return io::http_exchange(request);
}

// Waits `pause`, giving way to the watch's stop when there is one. True when stopped.
bool pause_or_stop(std::chrono::milliseconds pause, StopWatch* watch) {
  if (watch == nullptr) {
    system_clock().sleep_for(pause);
    return false;
  }
  Clock& clock = watch->clock();
  const MonotonicTime deadline = clock.monotonic_now() + pause;
  for (;;) {
    const MonotonicTime now = clock.monotonic_now();
    const bool elapsed = now >= deadline;
    const bool stop_first = platform::draw_first_of_two();
    if ((stop_first || !elapsed) && watch->poll()) return true;
    if (elapsed) return false;
    clock.sleep_for(std::min(deadline, std::max(watch->next_check(), now)) - now);
  }
}

// The `base_info` member both bot request bodies carry.
void write_base_info(json::Writer& w) {
  w.key("base_info");
  w.begin_object();
  w.key("channel_version");
  w.string("2.1.3");
  w.end_object();
}

}  // namespace

Result<WeixinApiClient, ErrorChain> build_weixin_http_client(std::string_view base_url, std::string_view token,
                                                             std::string_view route_tag, HttpRoute route) {
  WRENLOW_TRY(std::string normalized, validate_weixin_base_url(base_url));
  if (token.size() > kMaxToken || route_tag.size() > kMaxRouteTag) return err(ErrorChain("微信连接凭据格式异常"));
  if (auto failure = io::http_library_failure()) return err(chain("无法创建微信 HTTP 客户端", *failure));
  WeixinApiClient client;
  client.base_url = std::move(normalized);
  client.token = std::string(trim_white_space(token));
  client.route_tag = std::string(trim_white_space(route_tag));
  client.route = std::move(route);
  return client;
}

Result<std::string, ErrorChain> ilink_url(const WeixinApiClient& client, std::string_view api_path) {
  std::string_view base = client.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string with_slash = std::string(base) + "/";
  if (!parse_absolute_url(with_slash)) return err(ErrorChain("invalid URL"));
  while (!api_path.empty() && api_path.front() == '/') api_path.remove_prefix(1);
  auto resolved = parse_absolute_url(with_slash + std::string(api_path));
  if (!resolved || resolved->has_query || resolved->has_fragment) return err(chain("微信 API 地址无效", "invalid URL"));
  return serialize_without_extras(*resolved);
}

Result<HeaderList, ErrorChain> ilink_base_headers(const WeixinApiClient& client) {
  HeaderList headers = {
      {"content-type", "application/json"}, {"ilink-app-id", "bot"}, {"ilink-app-clientversion", "131331"}};
  if (!client.route_tag.empty()) {
    if (!valid_header_value(client.route_tag)) return err(ErrorChain("failed to parse header value"));
    headers.emplace_back("skroutetag", client.route_tag);
  }
  return headers;
}

Result<HeaderList, ErrorChain> ilink_auth_headers(const WeixinApiClient& client) {
  WRENLOW_TRY(HeaderList headers, ilink_base_headers(client));
  const std::string authorization = "Bearer " + client.token;
  if (!valid_header_value(authorization)) return err(ErrorChain("failed to parse header value"));
  std::array<std::uint8_t, 4> random{};
  if (auto drawn = platform::random_bytes(random); !drawn) return err(ErrorChain(drawn.error()));
  const std::uint32_t uin = static_cast<std::uint32_t>(random[0]) | (static_cast<std::uint32_t>(random[1]) << 8) |
                            (static_cast<std::uint32_t>(random[2]) << 16) |
                            (static_cast<std::uint32_t>(random[3]) << 24);
  headers.emplace_back("authorizationtype", "ilink_bot_token");
  headers.emplace_back("authorization", authorization);
  headers.emplace_back("x-wechat-uin", base64_encode(std::to_string(uin)));
  return headers;
}

ErrorChain with_read_failed_context(std::string cause, std::string_view label) {
  return chain("读取" + std::string(label) + "失败", std::move(cause));
}

Result<std::pair<long, std::string>, ErrorChain> read_response_body_capped(const HttpOutcome& exchange,
                                                                           std::string_view label) {
  switch (end_of(exchange)) {
    case End::kDone:
      return std::pair<long, std::string>(exchange->status, exchange->body);
    case End::kTooLarge:
      return err(ErrorChain(std::string(label) + "超过大小限制"));
    default:
      return err(with_read_failed_context(failure_text(exchange), label));
  }
}

std::chrono::milliseconds clamp_long_poll_timeout(std::uint64_t timeout_ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 1'000, 60'000));
}

std::string getupdates_body(std::string_view cursor) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_base_info(w);
  w.key("get_updates_buf");
  w.string(cursor);
  w.end_object();
  return out;
}

std::string sendmessage_body(std::string_view client_id, std::string_view context_token, std::string_view peer_id,
                             std::string_view chunk) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_base_info(w);
  w.key("msg");
  w.begin_object();
  w.key("client_id");
  w.string(client_id);
  w.key("context_token");
  w.string(context_token);
  w.key("from_user_id");
  w.string("");
  w.key("item_list");
  w.begin_array();
  w.begin_object();
  w.key("text_item");
  w.begin_object();
  w.key("text");
  w.string(chunk);
  w.end_object();
  w.key("type");
  w.integer(1);
  w.end_object();
  w.end_array();
  w.key("message_state");
  w.integer(2);
  w.key("message_type");
  w.integer(2);
  w.key("to_user_id");
  w.string(peer_id);
  w.end_object();
  w.end_object();
  return out;
}

PollOutcome poll_weixin_updates(const WeixinApiClient& client, std::string_view cursor, std::uint64_t timeout_ms,
                                const StopFlag& stop) {
  StopWatch watch(stop, kBridgeStopCadence);
  const std::chrono::milliseconds timeout = clamp_long_poll_timeout(timeout_ms);
  // A request that fails before it is sent is ready on the first poll, as the watch may be.
  const auto failed_at_once = [&](ErrorChain error) -> PollOutcome {
    if (platform::draw_first_of_two() && watch.poll()) return PollStopped{};
    return PollFailed{std::move(error)};
  };
  auto url = ilink_url(client, "ilink/bot/getupdates");
  if (!url) return failed_at_once(std::move(url).error());
  auto headers = ilink_auth_headers(client);
  if (!headers) return failed_at_once(std::move(headers).error());

  const HttpOutcome exchange = exchange_with(client, true, std::move(url).value(), *headers, getupdates_body(cursor),
                                             timeout + client.poll_deadline_margin, kUpdatesCap, &watch);
  switch (end_of(exchange)) {
    case End::kAbandoned:
      return PollStopped{};
    case End::kSendTimedOut: {
      WeixinUpdates empty;
      empty.get_updates_buf = std::string(cursor);
      empty.longpolling_timeout_ms = static_cast<std::uint64_t>(timeout.count());
      return PollUpdates{std::move(empty)};
    }
    case End::kSendFailed:
      return PollFailed{chain("微信长轮询请求失败", failure_text(exchange))};
    default:
      break;
  }
  auto read = read_response_body_capped(exchange, "微信长轮询");
  if (!read) return PollFailed{std::move(read).error()};
  const auto& [status, body] = *read;
  if (!successful(status)) return PollFailed{ErrorChain("微信长轮询请求失败：HTTP " + http_status_text(status))};
  auto updates = records::weixin_updates_from_json(body);
  if (!updates) return PollFailed{chain("微信长轮询响应格式无效", updates.error())};
  if (updates->ret != 0 || updates->errcode != 0) {
    ErrorChain refused("微信长轮询被拒绝：ret=" + std::to_string(updates->ret) +
                       " errcode=" + std::to_string(updates->errcode) + " " + updates->errmsg);
    // The bot API's code for a bot whose login has expired.
    if (updates->errcode == -14) refused = std::move(refused).of_kind(FailureKind::kSessionExpired);
    return PollFailed{std::move(refused)};
  }
  if (updates->msgs.size() > kMaxMessages || updates->get_updates_buf.size() > kMaxCursor) {
    return PollFailed{ErrorChain("微信长轮询响应字段过大")};
  }
  return PollUpdates{std::move(updates).value()};
}

ReplyOutcome send_weixin_reply_watched(const WeixinApiClient& client, std::string_view peer_id, std::string_view text,
                                       std::string_view context_token, StopWatch& stop_watch) {
  StopWatch* watch = &stop_watch;
  {
    if (trim_white_space(context_token).empty())
      return Status<ErrorChain>(err(ErrorChain("微信回复缺少 context_token")));
    for (const std::string& chunk : split_into_char_chunks(text, kChunkCharacters)) {
      auto client_id = platform::new_uuid_text();
      if (!client_id) return Status<ErrorChain>(err(ErrorChain(client_id.error())));
      auto url = ilink_url(client, "ilink/bot/sendmessage");
      if (!url) return Status<ErrorChain>(err(std::move(url).error()));
      auto headers = ilink_auth_headers(client);
      if (!headers) return Status<ErrorChain>(err(std::move(headers).error()));
      const HttpOutcome exchange =
          exchange_with(client, true, std::move(url).value(), *headers,
                        sendmessage_body(*client_id, context_token, peer_id, chunk), kSendDeadline, kReplyCap, watch);
      const End end = end_of(exchange);
      if (end == End::kAbandoned) return ReplyStopped{};
      if (end == End::kSendFailed || end == End::kSendTimedOut) {
        return Status<ErrorChain>(err(chain("发送微信回复失败", failure_text(exchange))));
      }
      auto read = read_response_body_capped(exchange, "微信发送响应");
      if (!read) return Status<ErrorChain>(err(std::move(read).error()));
      const auto& [status, body] = *read;
      if (!successful(status)) {
        return Status<ErrorChain>(err(ErrorChain("发送微信回复失败：HTTP " + http_status_text(status))));
      }
      if (!only_ascii_white_space(body)) {
        auto reply = records::weixin_send_response_from_json(body);
        if (!reply) return Status<ErrorChain>(err(chain("微信发送响应格式无效", reply.error())));
        if (reply->ret != 0 || reply->errcode != 0) {
          return Status<ErrorChain>(err(ErrorChain(format_send_rejected(reply->ret, reply->errcode, reply->errmsg))));
        }
      }
      if (pause_or_stop(kChunkPause, watch)) return ReplyStopped{};
    }
    return Status<ErrorChain>(Ok{});
  }
}

Status<ErrorChain> send_weixin_reply(const WeixinApiClient& client, std::string_view peer_id, std::string_view text,
                                     std::string_view context_token) {
  // A flag nobody sets: the watch never sees a stop.
  static const StopFlag never;
  StopWatch watch(never, std::chrono::hours(24));
  ReplyOutcome outcome = send_weixin_reply_watched(client, peer_id, text, context_token, watch);
  return std::get<Status<ErrorChain>>(std::move(outcome));
}

Result<WeixinQrCode, ErrorChain> fetch_bot_qrcode(const WeixinApiClient& client) {
  WRENLOW_TRY(std::string url, ilink_url(client, "ilink/bot/get_bot_qrcode"));
  WRENLOW_TRY(HeaderList headers, ilink_base_headers(client));
  const HttpOutcome exchange = exchange_with(client, false, url + "?" + form_urlencoded_pair("bot_type", "3"), headers,
                                             {}, client.qr_deadline, kReplyCap, nullptr);
  if (const End end = end_of(exchange); end == End::kSendFailed || end == End::kSendTimedOut) {
    return err(chain("获取微信登录二维码失败", failure_text(exchange)));
  }
  WRENLOW_TRY(auto read, read_response_body_capped(exchange, "微信二维码"));
  if (!successful(read.first)) return err(ErrorChain("获取微信登录二维码失败：HTTP " + http_status_text(read.first)));
  auto code = records::weixin_qr_code_from_json(read.second);
  if (!code) return err(chain("微信二维码响应格式无效", code.error()));
  if (trim_white_space(code->qrcode).empty() || trim_white_space(code->qrcode_img_content).empty()) {
    return err(ErrorChain("微信二维码响应缺少必要字段"));
  }
  if (code->qrcode.size() > 16384 || code->qrcode_img_content.size() > 16384) {
    return err(ErrorChain("微信二维码响应字段过大"));
  }
  return std::move(code).value();
}

Result<WeixinQrStatus, ErrorChain> fetch_qrcode_status(const WeixinApiClient& client, std::string_view qrcode) {
  WRENLOW_TRY(std::string url, ilink_url(client, "ilink/bot/get_qrcode_status"));
  WRENLOW_TRY(HeaderList headers, ilink_base_headers(client));
  const HttpOutcome exchange = exchange_with(client, false, url + "?" + form_urlencoded_pair("qrcode", qrcode), headers,
                                             {}, client.qr_deadline, kReplyCap, nullptr);
  const End end = end_of(exchange);
  if (end == End::kSendTimedOut) {
    WeixinQrStatus waiting;
    waiting.status = "wait";
    return waiting;
  }
  if (end == End::kSendFailed) return err(chain("查询微信扫码状态失败", failure_text(exchange)));
  WRENLOW_TRY(auto read, read_response_body_capped(exchange, "微信扫码状态"));
  if (!successful(read.first)) return err(ErrorChain("查询微信扫码状态失败：HTTP " + http_status_text(read.first)));
  auto status = records::weixin_qr_status_from_json(read.second);
  if (!status) return err(chain("微信扫码状态响应格式无效", status.error()));
  if (status->bot_token.size() > 16384 || status->ilink_bot_id.size() > 512 || status->ilink_user_id.size() > 512 ||
      status->baseurl.size() > 4096 || status->redirect_host.size() > 4096) {
    return err(ErrorChain("微信扫码状态响应字段过大"));
  }
  return std::move(status).value();
}

std::vector<std::string> split_into_char_chunks(std::string_view text, std::size_t n) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    for (std::size_t seen = 0; end < text.size() && seen < n; ++seen) {
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    chunks.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return chunks;
}

std::string format_send_rejected(std::int64_t ret, std::int64_t errcode, std::string_view errmsg) {
  return "发送微信回复被拒绝：ret=" + std::to_string(ret) + " errcode=" + std::to_string(errcode) + " " +
         std::string(errmsg);
}

}  // namespace wrenlow::connect
