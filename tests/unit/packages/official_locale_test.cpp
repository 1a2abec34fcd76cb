// The official language setting's rules: the page choice, the debugger URL check, the "/json"
// listing against a scripted loopback endpoint, and the loop's time limit and immediate refusals.
#include "packages/official_locale.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "fakes/loopback_http/loopback_http_server.h"
#include "platform/loopback_socket.h"

namespace wrenlow::packages {
namespace {

using namespace std::chrono_literals;

json::Value target(const char* type, const char* title, const char* url) {
  json::Value t = json::Value::object();
  if (type) t.set("type", type);
  if (title) t.set("title", title);
  if (url) t.set("url", url);
  return t;
}

TEST(AppPageTarget, PackagedPagesAndTitledWebPagesOnly) {
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.packaged_origin = "app://-";
  settings.web_origins = {"https://chatgpt.com", "https://chat.openai.com"};
  struct Case {
    json::Value target;
    bool chosen;
  };
  const Case cases[] = {
      {target("page", "anything", "app://-/index.html"), true},
      {target("page", nullptr, "APP://-/index.html"), true},
      {target("page", "x", "app://-"), false},  // the origin alone, without "/"
      {target("page", "x", "app://-x/index.html"), false},
      {target("worker", "x", "app://-/index.html"), false},
      {target(nullptr, "x", "app://-/index.html"), false},
      {target("page", "x", "app://-/Quick-Chat.html"), false},
      {target("page", "x", "app://-/avatar-overlay"), false},
      {target("page", "ChatGPT", "https://chatgpt.com"), true},
      {target("page", "chatgpt", "HTTPS://CHATGPT.COM"), true},
      {target("page", "CHATGPT", "https://chat.openai.com/c/1"), true},
      {target("page", "ChatGPT", "https://CHATGPT.COM/c/1"), false},  // the prefix is compared byte for byte
      {target("page", "ChatGPT ", "https://chatgpt.com/"), false},
      {target("page", "Codex", "https://chatgpt.com/"), false},
      {target("page", "ChatGPT", "https://chatgpt.com.evil.example/"), false},
      {target("page", "ChatGPT", "https://chatgpt.com/quick-chat"), false},
      {target("page", "ChatGPT", nullptr), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_page_target(c.target, settings), c.chosen) << json::to_json(c.target);
  }
  json::Value numeric_url = target("page", "ChatGPT", nullptr);
  numeric_url.set("url", 5);
  EXPECT_FALSE(is_app_page_target(numeric_url, settings));
}

TEST(DebuggerUrl, OnlyWsOn127001AtOurPort) {
  struct Case {
    const char* url;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/A", ""},
      {"ws://127.0.0.2:9222/devtools/page/A", "ChatGPT debugger URL is outside the reserved loopback endpoint"},
      {"ws://[::1]:9222/devtools/page/A", "ChatGPT debugger URL is outside the reserved loopback endpoint"},
      {"ws://localhost:9222/devtools/page/A", "ChatGPT debugger host is not an IP address"},
      {"ws://example.com:9222/", "ChatGPT debugger host is not an IP address"},
      {"wss://127.0.0.1:9222/", "ChatGPT debugger URL is outside the reserved loopback endpoint"},
      {"ws://127.0.0.1:9223/", "ChatGPT debugger URL is outside the reserved loopback endpoint"},
      {"ws://127.0.0.1/", "ChatGPT debugger URL is outside the reserved loopback endpoint"},
      {"ws://10.0.0.1:9222/", "ChatGPT debugger URL is outside the reserved loopback endpoint"},
      {"ws://[::2]:9222/", "ChatGPT debugger URL is outside the reserved loopback endpoint"},
      {"http://127.0.0.1:9222/", "ChatGPT debugger URL is outside the reserved loopback endpoint"},
      {"/devtools/page/A", "invalid ChatGPT debugger URL: "},
      {"ws://127.0.0.1:99999/", "invalid ChatGPT debugger URL: "},
  };
  for (const auto& c : cases) {
    auto checked = checked_debugger_url(c.url, 9222);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked.ok()) << c.url << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok()) << c.url;
      EXPECT_EQ(checked.error().kind(), PackageErrorKind::Io);
      EXPECT_TRUE(checked.error().message().starts_with(c.error)) << c.url << ": " << checked.error().message();
    }
  }
}

TEST(DevtoolsListing, StatusFramingAndBodyRules) {
  struct Case {
    std::string reply;
    bool keep_open;
    std::string error;  // empty: the listing reads
  };
  const std::string listing = R"([{"type":"page","url":"app://-/"}])";
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(listing.size()) + "\r\n\r\n" + listing, true, ""},
      {"HTTP/1.0 200 OK\r\n\r\n" + listing + "\n\t ", false, ""},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false,
       "ChatGPT localization endpoint rejected the request"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false, "invalid ChatGPT localization response"},
      {"HTTP/1.1 20\r\n\r\n[]", false, "ChatGPT localization endpoint rejected the request"},
      {"HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", false, "parse ChatGPT localization targets: "},
      {"HTTP/1.1 200 OK\r\n\r\n[] []", false, "parse ChatGPT localization targets: "},
      // No length and never closed: the read runs into its time limit.
      {"HTTP/1.1 200 OK\r\n\r\n[]", true, "read ChatGPT localization endpoint: "},
  };
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.listing_io = 300ms;
  for (const auto& c : cases) {
    loopback_http::Server server([&](const loopback_http::Request&) {
      return loopback_http::Reply{c.reply, c.keep_open};
    });
    auto targets = query_devtools_targets(server.port(), settings);
    if (c.error.empty()) {
      ASSERT_TRUE(targets.ok()) << c.reply << ": " << targets.error().message();
      ASSERT_EQ(targets->size(), 1u);
      EXPECT_TRUE(is_app_page_target((*targets)[0], settings));
    } else {
      ASSERT_FALSE(targets.ok()) << c.reply;
      EXPECT_TRUE(targets.error().message().starts_with(c.error)) << targets.error().message();
    }
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].head,
              "GET /json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\nConnection: close");
  }
}

TEST(DevtoolsListing, AnOversizedAnswerIsCutAtItsCap) {
  std::string huge = "HTTP/1.1 200 OK\r\n\r\n[" + std::string(600000, ' ') + "]";
  loopback_http::Server server([&](const loopback_http::Request&) { return loopback_http::Reply{huge, true}; });
  auto targets = query_devtools_targets(server.port());
  ASSERT_FALSE(targets.ok());
  // Only the first 524,288 bytes are read, which end inside the array.
  EXPECT_TRUE(targets.error().message().starts_with("parse ChatGPT localization targets: "))
      << targets.error().message();
}

TEST(OfficialLocale, AnEndpointNotListeningIsDeferredAtTheDeadline) {
  auto port = platform::reserve_loopback_port();
  ASSERT_TRUE(port.ok());
  EXPECT_TRUE(query_devtools_targets(*port).error().message().starts_with("connect ChatGPT localization endpoint: "));
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.overall = 700ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(apply_official_locale_setting(*port, settings).error(),
            PackageError::io("official language setting deferred"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(OfficialLocale, AnUnacceptableDebuggerUrlEndsTheCallAtOnce) {
  std::uint16_t port = 0;
  loopback_http::Server server([&](const loopback_http::Request&) {
    return loopback_http::Reply::ok(R"([{"type":"page","url":"app://-/","webSocketDebuggerUrl":"ws://localhost:)" +
                                        std::to_string(port) + R"(/devtools/page/1"}])",
                                    "application/json");
  });
  port = server.port();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(apply_official_locale_setting(port).error(),
            PackageError::io("ChatGPT debugger host is not an IP address"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(OfficialLocale, AFailedAttemptIsRetriedAfterThePause) {
  loopback_http::Server server(
      [](const loopback_http::Request&) { return loopback_http::Reply::status(404, "Not Found"); });
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.overall = 1000ms;
  EXPECT_EQ(apply_official_locale_setting(server.port(), settings).error(),
            PackageError::io("official language setting deferred"));
  // One attempt at once and one after each 200 ms pause: five, give or take a slow machine.
  EXPECT_GE(server.requests().size(), 3u);
  EXPECT_LE(server.requests().size(), 6u);
}

// A DevTools endpoint on one loopback port: "/json" lists one page whose debugger URL is this
// port, and each WebSocket session answers the evaluation with the frames the test gives, in order.
class FakeDevtools {
 public:
  explicit FakeDevtools(std::vector<std::vector<std::pair<bool, std::string>>> sessions)
      : sessions_(std::move(sessions)), acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDevtools() {
    stopping_ = true;
    // A blocked accept is woken by one more connection.
    (void)platform::connect_loopback("127.0.0.1", port_, 1s);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> evaluations() const {
    std::lock_guard lock(mutex_);
    return evaluations_;
  }

 private:
  void serve() {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    std::size_t session = 0;
    while (!stopping_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(context_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      if (!websocket::is_upgrade(request)) {
        http::response<http::string_body> reply{http::status::ok, 11};
        reply.body() = R"([{"type":"page","url":"app://-/index.html","webSocketDebuggerUrl":"ws://127.0.0.1:)" +
                       std::to_string(port_) + R"(/devtools/page/A"}])";
        reply.prepare_payload();
        http::write(socket, reply, ec);
        continue;
      }
      websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
      ws.accept(request, ec);
      if (ec) continue;
      boost::beast::flat_buffer frame;
      ws.read(frame, ec);
      if (ec) continue;
      {
        std::lock_guard lock(mutex_);
        evaluations_.push_back(boost::beast::buffers_to_string(frame.data()));
      }
      if (session >= sessions_.size()) {
        // No answer: only events, every 100 ms, for up to 4 s, while the client listens.
        for (int i = 0; i < 40 && !stopping_ && !ec; ++i) {
          ws.text(true);
          ws.write(boost::asio::buffer(std::string(R"({"method":"Page.frameNavigated","params":{}})")), ec);
          std::this_thread::sleep_for(100ms);
        }
        continue;
      }
      for (const auto& [text, bytes] : sessions_[session]) {
        ws.text(text);
        ws.write(boost::asio::buffer(bytes), ec);
      }
      ++session;
      ws.close(websocket::close_code::normal, ec);
    }
  }

  std::vector<std::vector<std::pair<bool, std::string>>> sessions_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> evaluations_;
};

std::string reply(int id, const char* status) {
  return R"({"id":)" + std::to_string(id) + R"(,"result":{"result":{"type":"object","value":{"status":")" + status +
         R"("}}}})";
}

TEST(OfficialLocale, OnlyTheReplyWithIdOneDecidesAndAnythingButAppliedIsTriedAgain) {
  FakeDevtools devtools({
      // Events, a binary frame and a reply to another request come first and are passed over; the
      // reply itself says "deferred".
      {{true, R"({"method":"Runtime.consoleAPICalled","params":{}})"},
       {false, reply(1, "applied")},
       {true, reply(2, "applied")},
       {true, R"({"id":"1","result":{"result":{"value":{"status":"applied"}}}})"},
       {true, reply(1, "deferred")}},
      {{true, reply(1, "applied")}},
  });
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.packaged_origin = "app://-";
  settings.overall = 10s;
  ASSERT_TRUE(apply_official_locale_setting(devtools.port(), settings).ok());
  const auto evaluations = devtools.evaluations();
  ASSERT_EQ(evaluations.size(), 2u);
  json::Value params = json::Value::object();
  params.set("awaitPromise", true);
  params.set("expression", official_locale_script(settings));
  params.set("returnByValue", true);
  const std::string expected = R"({"id":1,"method":"Runtime.evaluate","params":)" + json::to_json(params) + "}";
  EXPECT_EQ(evaluations[0], expected);
  EXPECT_EQ(evaluations[1], expected);
}

TEST(OfficialLocale, AReplyThatNeverComesEndsTheAttemptAtItsWait) {
  // The session sends only events, so no read runs into its time limit: the reply wait alone ends
  // each attempt, and the call ends at its own limit.
  FakeDevtools devtools({});
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.packaged_origin = "app://-";
  settings.overall = 1500ms;
  settings.reply_wait = 400ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(apply_official_locale_setting(devtools.port(), settings).error(),
            PackageError::io("official language setting deferred"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_GE(devtools.evaluations().size(), 2u);
}

TEST(OfficialLocaleScript, CarriesTheOriginAndRouteAsLiterals) {
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.packaged_origin = "app://-";
  settings.set_setting_url = "vscode://codex/set-setting";
  const std::string script = official_locale_script(settings);
  EXPECT_NE(script.find("const packagedOrigin = \"app://-\";"), std::string::npos);
  EXPECT_NE(script.find("const setSettingUrl = \"vscode://codex/set-setting\";"), std::string::npos);
  EXPECT_EQ(script.find("__PACKAGED_ORIGIN__"), std::string::npos);
}

}  // namespace
}  // namespace wrenlow::packages
