// The official language setting's rules: the page choice, the debugger URL check, the "/json"
// listing against a scripted loopback endpoint, and the loop's time limit and immediate refusals.
#include "windows_chatgpt/official_locale.h"

#include <gtest/gtest.h>

#include "fakes/loopback_http/loopback_http_server.h"
#include "platform/loopback_socket.h"

namespace wrenlow::windows_chatgpt {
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

TEST(DebuggerUrl, OnlyWsOnALoopbackAddressAtOurPort) {
  struct Case {
    const char* url;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/A", ""},
      {"ws://127.0.0.2:9222/devtools/page/A", ""},
      {"ws://[::1]:9222/devtools/page/A", ""},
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
      EXPECT_EQ(checked.error().kind(), WindowsChatgptErrorKind::Io);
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
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, "ChatGPT localization endpoint rejected the request"},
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
    loopback_http::Server server([&](const loopback_http::Request&) { return loopback_http::Reply{c.reply, c.keep_open}; });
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
  EXPECT_TRUE(targets.error().message().starts_with("parse ChatGPT localization targets: ")) << targets.error().message();
}

TEST(OfficialLocale, AnEndpointNotListeningIsDeferredAtTheDeadline) {
  auto port = platform::reserve_loopback_port();
  ASSERT_TRUE(port.ok());
  EXPECT_TRUE(query_devtools_targets(*port).error().message().starts_with("connect ChatGPT localization endpoint: "));
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.overall = 700ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(apply_official_locale_setting(*port, settings).error(),
            WindowsChatgptError::io("official language setting deferred"));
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
  EXPECT_EQ(apply_official_locale_setting(port).error(), WindowsChatgptError::io("ChatGPT debugger host is not an IP address"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(OfficialLocale, AFailedAttemptIsRetriedAfterThePause) {
  loopback_http::Server server([](const loopback_http::Request&) { return loopback_http::Reply::status(404, "Not Found"); });
  auto settings = OfficialLocaleSettings::app_defaults();
  settings.overall = 1000ms;
  EXPECT_EQ(apply_official_locale_setting(server.port(), settings).error(),
            WindowsChatgptError::io("official language setting deferred"));
  // One attempt at once and one after each 200 ms pause: five, give or take a slow machine.
  EXPECT_GE(server.requests().size(), 3u);
  EXPECT_LE(server.requests().size(), 6u);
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
}  // namespace wrenlow::windows_chatgpt
