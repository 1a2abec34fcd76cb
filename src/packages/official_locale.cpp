#include "packages/official_locale.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <span>
#include <thread>

#include "base/text.h"
#include "base/web_url.h"
#include "packages/chatgpt_app.h"
#include "platform/loopback_socket.h"

namespace wrenlow::packages {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kListingLimit = 524288;

PackageError io(std::string text) { return PackageError::io(std::move(text)); }

// The WebSocket runs over the platform's loopback connection, so every read and write keeps the
// connection's own time limits; a step past its limit reads as a time-out.
class SeamStream {
 public:
  using executor_type = net::io_context::executor_type;

  SeamStream(net::io_context& context, platform::LoopbackConnection connection)
      : context_(&context), connection_(std::move(connection)) {}

  executor_type get_executor() noexcept { return context_->get_executor(); }
  platform::LoopbackConnection& connection() { return connection_; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      auto n = connection_.read_some(std::span<char>(static_cast<char*>(b.data()), b.size()));
      if (!n.ok()) {
        ec = net::error::timed_out;
        return 0;
      }
      ec = *n == 0 ? boost::system::error_code(net::error::eof) : boost::system::error_code();
      return *n;
    }
    ec = {};
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::const_buffer b(*it);
      if (b.size() == 0) continue;
      auto n = connection_.write_some(std::string_view(static_cast<const char*>(b.data()), b.size()));
      if (!n.ok()) {
        ec = net::error::timed_out;
        return 0;
      }
      ec = {};
      return *n;
    }
    ec = {};
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    auto n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  net::io_context* context_;
  platform::LoopbackConnection connection_;
};

// The end of a WebSocket session over the seam: the connection is closed.
void teardown(beast::role_type, SeamStream& stream, boost::system::error_code& ec) {
  stream.connection().close();
  ec = {};
}

// The value of a header in `head` (the lines before the blank line), names compared in any case.
std::optional<std::string_view> header_value(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    at += 2;
    const std::size_t end = head.find("\r\n", at);
    std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equals_ignore_ascii_case(line.substr(0, colon), name))
      return trim_white_space(line.substr(colon + 1));
    at = end;
  }
  return std::nullopt;
}

// Bytes of the response still to come, when its headers are complete and give its length.
bool response_complete(std::string_view response) {
  const std::size_t blank = response.find("\r\n\r\n");
  if (blank == std::string_view::npos) return false;
  auto length = header_value(response.substr(0, blank), "Content-Length");
  if (!length || length->empty()) return false;
  std::uint64_t value = 0;
  for (char c : *length) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > kListingLimit) return false;
  }
  return response.size() - (blank + 4) >= value;
}

bool is_ipv4_literal(std::string_view host, int& first_octet) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view piece = host.substr(i, end - i);
    if (piece.empty() || piece.size() > 3) return false;
    int value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first_octet = value;
    ++parts;
    i = end + 1;
    if (end == host.size()) break;
  }
  return parts == 4;
}

enum class Attempt { Applied, Failed };

struct DebuggerEndpoint {
  std::string host;  // as written in the URL, brackets included
  std::string address;
  std::string target;
};

Result<Attempt, PackageError> evaluate_in_page(const DebuggerEndpoint& endpoint, std::uint16_t port,
                                               const OfficialLocaleSettings& settings) {
  auto connection = platform::connect_loopback(endpoint.address, port, settings.listing_io);
  if (!connection.ok()) return Attempt::Failed;
  // The opening handshake is held to the listing's limits rather than left unbounded.
  connection->set_timeouts(settings.listing_io, settings.listing_io);
  try {
    net::io_context context;
    websocket::stream<SeamStream> socket(context, std::move(*connection));
    boost::system::error_code ec;
    socket.handshake(endpoint.host + ":" + std::to_string(port), endpoint.target, ec);
    if (ec) return Attempt::Failed;
    socket.next_layer().connection().set_timeouts(settings.socket_read, settings.socket_write);

    json::Value params = json::Value::object();
    params.set("awaitPromise", true);
    params.set("expression", official_locale_script(settings));
    params.set("returnByValue", true);
    json::Value request = json::Value::object();
    request.set("id", 1);
    request.set("method", "Runtime.evaluate");
    request.set("params", std::move(params));
    const std::string text = json::to_json(request);
    socket.text(true);
    socket.write(net::buffer(text), ec);
    if (ec) return Attempt::Failed;
    const auto sent = Clock::now();

    for (;;) {
      if (Clock::now() - sent >= settings.reply_wait) return Attempt::Failed;
      beast::flat_buffer frame;
      socket.read(frame, ec);
      if (ec) return Attempt::Failed;
      if (!socket.got_text()) continue;
      auto reply = json::parse(beast::buffers_to_string(frame.data()));
      if (!reply.ok()) return Attempt::Failed;
      auto id = reply->get("id");
      if (!id || !id->is_number() || !id->as_number()->is_integer() || id->as_i64() != std::optional<std::int64_t>(1))
        continue;
      socket.close(websocket::close_code::normal, ec);
      const json::Value* result = reply->get("result");
      result = result ? result->get("result") : nullptr;
      result = result ? result->get("value") : nullptr;
      auto status = result ? result->get_string("status") : std::nullopt;
      return status == std::optional<std::string_view>("applied") ? Attempt::Applied : Attempt::Failed;
    }
  } catch (const std::exception&) {
    return Attempt::Failed;
  }
}

Result<Attempt, PackageError> attempt(std::uint16_t port, const OfficialLocaleSettings& settings) {
  auto targets = query_devtools_targets(port, settings);
  if (!targets.ok()) return Attempt::Failed;
  const json::Value* page = nullptr;
  for (const auto& target : *targets) {
    if (is_app_page_target(target, settings)) {
      page = &target;
      break;
    }
  }
  if (!page) return Attempt::Failed;
  auto url = page->get_string("webSocketDebuggerUrl");
  if (!url) return Attempt::Failed;
  WRENLOW_TRY_STATUS(checked_debugger_url(*url, port));
  auto parts = parse_absolute_url(*url);
  DebuggerEndpoint endpoint;
  endpoint.host = *parts->host;
  endpoint.address = endpoint.host;
  if (endpoint.address.starts_with('[')) endpoint.address = endpoint.address.substr(1, endpoint.address.size() - 2);
  endpoint.target = parts->path_and_query;
  return evaluate_in_page(endpoint, port, settings);
}

}  // namespace

OfficialLocaleSettings OfficialLocaleSettings::app_defaults() {
  OfficialLocaleSettings s;
  s.packaged_origin = std::string(chatgpt_app::kPackagedContentOrigin);
  for (auto origin : chatgpt_app::kWebOrigins) s.web_origins.emplace_back(origin);
  s.set_setting_url = std::string(chatgpt_app::kSetSettingRoute);
  return s;
}

PackageResult<std::vector<json::Value>> query_devtools_targets(std::uint16_t port,
                                                               const OfficialLocaleSettings& settings) {
  auto connection = platform::connect_loopback("127.0.0.1", port, settings.connect);
  if (!connection.ok()) return err(io("connect ChatGPT localization endpoint: " + connection.error()));
  connection->set_timeouts(settings.listing_io, settings.listing_io);
  const std::string request =
      "GET /json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (auto sent = connection->write_all(request); !sent.ok())
    return err(io("query ChatGPT localization endpoint: " + sent.error()));
  std::string response;
  char buffer[16384];
  // Chromium keeps the connection open after its answer whatever the request asks, so the read
  // also ends once the whole body its length names has arrived.
  while (response.size() < kListingLimit && !response_complete(response)) {
    auto n = connection->read_some(std::span<char>(buffer, std::min(sizeof buffer, kListingLimit - response.size())));
    if (!n.ok()) return err(io("read ChatGPT localization endpoint: " + n.error()));
    if (*n == 0) break;
    response.append(buffer, *n);
  }
  connection->close();
  const std::size_t blank = response.find("\r\n\r\n");
  if (response.size() < 4 || blank == std::string::npos) return err(io("invalid ChatGPT localization response"));
  if (response.size() < 12 || !(response.starts_with("HTTP/1.1 200") || response.starts_with("HTTP/1.0 200")))
    return err(io("ChatGPT localization endpoint rejected the request"));
  auto body = json::parse(std::string_view(response).substr(blank + 4));
  if (!body.ok()) return err(io("parse ChatGPT localization targets: " + body.error()));
  if (!body->is_array())
    return err(io("parse ChatGPT localization targets: " +
                  json::invalid_type_text(json::describe_unexpected(*body), "a sequence")));
  return std::move(*body->as_array());
}

bool is_app_page_target(const json::Value& target, const OfficialLocaleSettings& settings) {
  if (target.get_string("type") != std::optional<std::string_view>("page")) return false;
  const std::string url(target.get_string("url").value_or(""));
  const std::string lower = to_ascii_lower(url);
  if (lower.find("avatar-overlay") != std::string::npos || lower.find("quick-chat") != std::string::npos) return false;
  if (lower.starts_with(to_ascii_lower(settings.packaged_origin) + "/")) return true;
  auto title = target.get_string("title");
  if (!title || title->size() != 7 || !equals_ignore_ascii_case(*title, "chatgpt")) return false;
  for (const auto& origin : settings.web_origins) {
    if (equals_ignore_ascii_case(url, origin) || url.starts_with(origin + "/")) return true;
  }
  return false;
}

PackageStatus checked_debugger_url(std::string_view url, std::uint16_t port) {
  auto parts = parse_absolute_url(url);
  if (!parts)
    return err(io("invalid ChatGPT debugger URL: " + std::string(url.empty() ? "empty URL" : "not an absolute URL")));
  if (!parts->host || parts->host->empty()) return err(io("ChatGPT debugger host is not an IP address"));
  std::string_view host = *parts->host;
  const bool ipv6 = host.starts_with('[') && host.ends_with(']');
  int first_octet = -1;
  if (!ipv6 && !is_ipv4_literal(host, first_octet)) return err(io("ChatGPT debugger host is not an IP address"));
  // The app listens where it was told to: 127.0.0.1 at the reserved port. Another loopback
  // address at that port is another listener's endpoint.
  const bool ours = !ipv6 && host == "127.0.0.1";
  if (parts->scheme != "ws" || !ours || parts->port != std::optional<std::uint16_t>(port))
    return err(io("ChatGPT debugger URL is outside the reserved loopback endpoint"));
  return {};
}

PackageStatus apply_official_locale_setting(std::uint16_t port, const OfficialLocaleSettings& settings) {
  const auto start = Clock::now();
  for (;;) {
    if (Clock::now() - start >= settings.overall) return err(io("official language setting deferred"));
    WRENLOW_TRY(Attempt outcome, attempt(port, settings));
    if (outcome == Attempt::Applied) return {};
    std::this_thread::sleep_for(settings.pause);
  }
}

}  // namespace wrenlow::packages
