// The one HTTP client against real loopback servers: what goes out, the body cap, the redirect
// policy, deadlines, a stop that abandons a request, the trusted authority and the resolver route.
#include "io/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/loopback_http/loopback_http_server.h"
#include "fakes/mirror/fake_mirror.h"
#include "fakes/mirror/throwaway_ca.h"
#include "support/temp_folder.h"

namespace wrenlow::io {
namespace {

using namespace std::chrono_literals;
using Kind = HttpFailure::Kind;

loopback_http::Reply raw(std::string bytes, bool keep_open = false) {
  loopback_http::Reply reply;
  reply.bytes = std::move(bytes);
  reply.keep_open = keep_open;
  return reply;
}

loopback_http::Reply moved_to(const std::string& location) {
  return raw("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
}

std::vector<std::string> paths(const loopback_http::Server& server) {
  std::vector<std::string> out;
  for (const auto& request : server.requests()) out.push_back(request.path);
  return out;
}

bool has_header(const loopback_http::Request& request, std::string_view line) {
  return request.head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos ||
         request.head.ends_with("\r\n" + std::string(line));
}

TEST(HttpClient, SendsTheNamedHeadersAndBodyAndNoHeaderItWasToldToDrop) {
  loopback_http::Server server([](const loopback_http::Request&) { return loopback_http::Reply::ok("fine"); });
  HttpRequest request;
  request.url = server.origin() + "/post";
  request.post = true;
  request.body = R"({"a":1})";
  request.headers = {"X-One: 1", "Accept:"};
  request.user_agent = "Tester";
  auto answer = http_exchange(request);
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "fine");
  const auto asked = server.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].body, R"({"a":1})");
  EXPECT_TRUE(has_header(asked[0], "X-One: 1")) << asked[0].head;
  EXPECT_TRUE(has_header(asked[0], "User-Agent: Tester")) << asked[0].head;
  EXPECT_EQ(asked[0].head.find("Accept:"), std::string::npos) << asked[0].head;
}

TEST(HttpClient, ABodyUpToTheCapIsReadAndOneByteMoreIsTooLarge) {
  const std::string body(1000, 'x');
  loopback_http::Server server([&](const loopback_http::Request&) { return loopback_http::Reply::ok(body); });
  const struct {
    std::size_t cap;
    bool read;
  } cases[] = {{1000, true}, {999, false}, {0, false}};
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = server.origin() + "/big";
    request.body_cap = c.cap;
    auto answer = http_exchange(request);
    ASSERT_EQ(answer.ok(), c.read) << c.cap;
    if (c.read) {
      EXPECT_EQ(answer->body, body);
    } else {
      EXPECT_EQ(answer.error().kind, Kind::kTooLarge) << c.cap;
      EXPECT_TRUE(answer.error().head_received);
    }
  }
}

TEST(HttpClient, RedirectsAreFollowedOnlyAsTheRequestAllows) {
  const auto refuse_all = [](const std::string&) { return false; };
  const struct {
    const char* name;
    std::string path;
    int follow;
    std::function<bool(const std::string&)> allow;
    std::string schemes;
    std::optional<long> status;  // else the failure
    Kind kind;
    std::vector<std::string> asked;
  } cases[] = {
      {"not followed", "/a", 0, {}, "http,https", 302, {}, {"/a"}},
      {"followed", "/a", 5, {}, "http,https", 200, {}, {"/a", "/b"}},
      {"too many",
       "/loop",
       3,
       {},
       "http,https",
       std::nullopt,
       Kind::kTooManyRedirects,
       {"/loop", "/loop", "/loop", "/loop"}},
      {"refused by the request", "/a", 5, refuse_all, "http,https", std::nullopt, Kind::kRefusedUrl, {"/a"}},
      {"a scheme the request does not allow", "/a", 5, {}, "https", std::nullopt, Kind::kRefusedUrl, {}},
  };
  for (const auto& c : cases) {
    loopback_http::Server fresh([&](const loopback_http::Request& request) {
      if (request.path == "/a") return moved_to("/b");
      if (request.path == "/loop") return moved_to("/loop");
      return loopback_http::Reply::ok("done at " + request.path);
    });
    HttpRequest request;
    request.url = fresh.origin() + c.path;
    request.redirects.follow = c.follow;
    request.redirects.allow = c.allow;
    request.schemes = c.schemes;
    auto answer = http_exchange(request);
    ASSERT_EQ(answer.ok(), c.status.has_value()) << c.name;
    if (c.status) {
      EXPECT_EQ(answer->status, *c.status) << c.name;
      if (*c.status == 302) {
        EXPECT_EQ(answer->location, fresh.origin() + "/b") << c.name;
      } else {
        EXPECT_EQ(answer->body, "done at /b") << c.name;
      }
    } else {
      EXPECT_EQ(answer.error().kind, c.kind) << c.name;
    }
    EXPECT_EQ(paths(fresh), c.asked) << c.name;
  }

  // What is sent to the first host only does not follow a redirect to another host (here the same
  // server under another name).
  std::string other_origin;
  loopback_http::Server server([&](const loopback_http::Request& request) {
    if (request.path == "/away") return moved_to(other_origin + "/b");
    return loopback_http::Reply::ok("done at " + request.path);
  });
  other_origin = "http://localhost:" + std::to_string(server.port());
  HttpRequest request;
  request.url = server.origin() + "/away";
  request.redirects.follow = 2;
  request.first_host_headers = {"Authorization: Bearer secret"};
  auto answer = http_exchange(request);
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->body, "done at /b");
  const auto asked = server.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(has_header(asked[0], "Authorization: Bearer secret")) << asked[0].head;
  EXPECT_EQ(asked[1].head.find("Authorization"), std::string::npos) << asked[1].head;
}

TEST(HttpClient, ATimeoutTellsWhetherTheReplyHeadHadCome) {
  const struct {
    const char* name;
    std::string bytes;
    bool head_received;
  } cases[] = {
      {"no head", "", false},
      {"head without the whole body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true},
  };
  for (const auto& c : cases) {
    loopback_http::Server server([&](const loopback_http::Request&) { return raw(c.bytes, true); });
    HttpRequest request;
    request.url = server.origin() + "/slow";
    request.timeout = 300ms;
    auto answer = http_exchange(request);
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().kind, Kind::kTimedOut) << c.name;
    EXPECT_EQ(answer.error().head_received, c.head_received) << c.name;
    EXPECT_FALSE(answer.error().detail.empty()) << c.name;
  }
}

TEST(HttpClient, AStopAbandonsAHeldRequestWithinTheCadence) {
  loopback_http::Server server([](const loopback_http::Request&) { return raw("", true); });
  StopFlag flag;
  StopWatch watch(flag, 50ms);
  HttpRequest request;
  request.url = server.origin() + "/held";
  request.timeout = 20s;
  request.stop = &watch;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    flag.request();
  });
  const auto start = std::chrono::steady_clock::now();
  auto answer = http_exchange(request);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, Kind::kStopped);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
}

// A stop requested while the answer comes in, seen in the same poll in which the request ends: the
// answer wins when the request says so, else a fair draw decides. A stop seen before the answer
// abandons the request either way.
TEST(HttpClient, AStopSeenWithTheAnswerWinsOnlyAFairDrawUnlessTheAnswerIsToWin) {
  loopback_http::Server server([](const loopback_http::Request& request) {
    if (request.path == "/held") return raw("", true);
    return loopback_http::Reply::ok("fine");
  });
  constexpr int kRounds = 64;
  for (const bool answer_wins : {true, false}) {
    SCOPED_TRACE(answer_wins ? "the answer wins" : "a fair draw");
    int answered = 0;
    int stopped = 0;
    for (int round = 0; round < kRounds; ++round) {
      StopFlag flag;
      StopWatch watch(flag, 0ms);  // looks at the flag at every poll
      HttpRequest request;
      request.url = server.origin() + "/small";
      request.timeout = 20s;
      request.stop = &watch;
      request.answer_wins_tie = answer_wins;
      // Runs while the answer's bytes are read, in the poll that ends the request.
      request.on_start = [&](std::optional<std::uint64_t>) { flag.request(); };
      request.on_chunk = [](std::string_view) { return true; };
      auto answer = http_exchange(request);
      if (answer.ok()) {
        ++answered;
      } else {
        ASSERT_EQ(answer.error().kind, Kind::kStopped) << answer.error().detail;
        ++stopped;
      }
    }
    if (answer_wins) {
      EXPECT_EQ(answered, kRounds);
    } else {
      EXPECT_GT(answered, 0);
      EXPECT_GT(stopped, 0);
    }

    StopFlag flag;
    flag.request();
    StopWatch watch(flag, 0ms);
    HttpRequest held;
    held.url = server.origin() + "/held";
    held.timeout = 20s;
    held.stop = &watch;
    held.answer_wins_tie = answer_wins;
    auto abandoned = http_exchange(held);
    ASSERT_FALSE(abandoned.ok());
    EXPECT_EQ(abandoned.error().kind, Kind::kStopped);
  }
}

TEST(HttpClient, A200BodyIsStreamedWhenAskedAndAChunkMayEndIt) {
  const std::string body(100'000, 'z');
  loopback_http::Server server([&](const loopback_http::Request& request) {
    if (request.path == "/missing") return raw("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
    if (request.path == "/empty") return loopback_http::Reply::ok("");
    return loopback_http::Reply::ok(body);
  });
  const struct {
    const char* path;
    bool decline;
    std::optional<std::uint64_t> announced;
    std::string streamed;
    std::string collected;
  } cases[] = {
      {"/file", false, 100'000, body, ""},
      {"/empty", false, 0, "", ""},
      {"/missing", false, std::nullopt, "", "gone"},
  };
  for (const auto& c : cases) {
    std::optional<std::optional<std::uint64_t>> started;
    std::string streamed;
    HttpRequest request;
    request.url = server.origin() + c.path;
    request.on_start = [&](std::optional<std::uint64_t> length) { started = length; };
    request.on_chunk = [&](std::string_view chunk) {
      streamed.append(chunk);
      return true;
    };
    auto answer = http_exchange(request);
    ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error().detail;
    EXPECT_EQ(streamed, c.streamed) << c.path;
    EXPECT_EQ(answer->body, c.collected) << c.path;
    if (c.announced) {
      EXPECT_EQ(started, std::optional<std::optional<std::uint64_t>>(c.announced)) << c.path;
    } else {
      EXPECT_FALSE(started.has_value()) << c.path;
    }
  }

  HttpRequest declining;
  declining.url = server.origin() + "/file";
  declining.on_chunk = [](std::string_view) { return false; };
  auto answer = http_exchange(declining);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, Kind::kDeclined);
}

TEST(HttpClient, TrustsOnlyTheNamedAuthorityAndReachesATestHostThroughTheRoute) {
  wrenlow::testing::TempFolder folder;
  const std::string host = "io.wrenlow.test";
  wrenlow_test::ThrowawayCa ca(folder.path(), {host});
  wrenlow_test::FakeMirror server(ca);
  server.set_body("/x", "secure", "text/plain");
  const std::string port = std::to_string(server.port());
  const std::string routed_url = "https://" + host + ":" + port + "/x";
  const struct {
    const char* name;
    std::string url;
    HttpRoute route;
    std::optional<Kind> failure;
  } cases[] = {
      {"the system's authorities only", server.url("/x"), {}, Kind::kTls},
      {"the named authority", server.url("/x"), {{}, ca.ca_file()}, std::nullopt},
      {"the test host through the route", routed_url, {{host + ":" + port + ":127.0.0.1"}, ca.ca_file()}, std::nullopt},
      {"the test host without the route", routed_url, {{}, ca.ca_file()}, Kind::kConnection},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.schemes = "https";
    request.route = c.route;
    request.timeout = 10s;
    auto answer = http_exchange(request);
    ASSERT_EQ(answer.ok(), !c.failure.has_value()) << c.name << ": " << (answer ? "" : answer.error().detail);
    if (c.failure) {
      EXPECT_EQ(answer.error().kind, *c.failure) << c.name << ": " << answer.error().detail;
    } else {
      EXPECT_EQ(answer->status, 200) << c.name;
      EXPECT_EQ(answer->body, "secure") << c.name;
    }
  }
  EXPECT_EQ(server.requests_for("/x").size(), 2u);
}

}  // namespace
}  // namespace wrenlow::io
