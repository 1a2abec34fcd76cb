// The connection against the scripted app-server: start and initialize, the request loop with
// every id shape, skipped lines and server requests, error shapes, a child that goes away, the
// kept error lines, and stops that abandon every wait.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/path_text.h"
#include "connect/app_server/codex_processes.h"
#include "connect/app_server/gateway_quota.h"
#include "fakes/responses_api/fake_responses_api.h"
#include "json/writer.h"
#include "unit/connect/scripted_home.h"

namespace wrenlow::connect {
namespace {

using Json = nlohmann::json;
using testing::initialized_then;
using testing::ScriptedHome;
using namespace std::chrono_literals;

AppServerLimits short_limits() {
  AppServerLimits limits;
  limits.initialize = 10s;
  limits.thread_request = 10s;
  limits.turn = 10s;
  return limits;
}

AppServerConnection started(const ScriptedHome& home, Json steps) {
  home.script(initialized_then(std::move(steps)));
  auto connection = start_app_server(home.config(), {}, short_limits());
  EXPECT_TRUE(connection.ok()) << (connection.ok() ? "" : connection.error().full_text());
  return connection.ok() ? std::move(*connection) : AppServerConnection{};
}

// Waits for the scripted app-server to have received `count` lines.
std::vector<Json> received_lines(const ScriptedHome& home, std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    auto lines = home.received();
    if (lines.size() >= count) return lines;
    std::this_thread::sleep_for(10ms);
  }
  return home.received();
}

TEST(AppServerStart, InitializeThenInitializedWithTheExactLines) {
  ScriptedHome home;
  auto connection = started(home, Json::array({{{"expect", "initialized"}}}));
  EXPECT_TRUE(connection.alive);
  EXPECT_EQ(connection.next_id, 2u);
  received_lines(home, 2);
  std::ifstream in(home.dir() / "received.jsonl");
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(
      first,
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":null,"clientInfo":{"name":"wrenlow-weixin","title":"Wrenlow Weixin Connect","version":"0.1.14"}}})");
  EXPECT_EQ(second, R"({"jsonrpc":"2.0","method":"initialized"})");
}

TEST(AppServerRequest, SkipsOtherIdsJunkAndNotificationsAnswersServerRequests) {
  ScriptedHome home;
  auto connection = started(
      home, Json::array({
                {{"expect", "thread/start"}},
                {{"send", R"({"id":2.0,"result":{"threadId":"fraction"}})"}},
                {{"send", R"({"id":"2","result":{"threadId":"text"}})"}},
                {{"send", R"({"id":-2,"result":{"threadId":"negative"}})"}},
                {{"send", "     "}},
                {{"send", "2026-12-26T10:00:00Z INFO not json"}},
                {{"send", R"({"method":"thread/started","params":{}})"}},
                {{"send", R"({"id":"srv-1","method":"item/tool/call","params":{}})"}},
                {{"read", true}},
                {{"send", R"({"id":5,"method":"item/unknown"})"}},
                {{"read", true}},
                {{"send", R"({"id":2,"jsonrpc":"2.0","result":{"threadId":"right","thread":{"id":"nested"}}})"}},
            }));
  auto thread = ensure_codex_thread(connection, std::nullopt);
  ASSERT_TRUE(thread.ok()) << thread.error().full_text();
  EXPECT_EQ(*thread, "right");
  const auto lines = received_lines(home, 5);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2]["id"], 2);
  EXPECT_EQ(lines[2]["method"], "thread/start");
  EXPECT_EQ(
      lines[3],
      Json::parse(
          R"({"id":"srv-1","jsonrpc":"2.0","result":{"contentItems":[{"text":"tool not available on this client","type":"inputText"}],"success":false}})"));
  EXPECT_EQ(lines[4], Json::parse(R"({"error":{"code":-32601,"message":"method not found"},"id":5,"jsonrpc":"2.0"})"));
  EXPECT_EQ(connection.next_id, 3u);
}

// A message with a method and the waiting request's own id is a server request: it is answered,
// and the request and the turn go on waiting for their real responses.
TEST(AppServerRequest, ServerRequestWithOurIdIsAnsweredNotTakenAsTheResponse) {
  ScriptedHome home;
  auto connection = started(
      home, Json::array({
                {{"expect", "thread/start"}},
                {{"send", R"({"id":$ID,"method":"item/tool/requestUserInput","result":{"threadId":"wrong"}})"}},
                {{"read", true}},
                {{"reply", {{"threadId", "right"}}}},
                {{"expect", "turn/start"}},
                {{"send", R"({"id":$ID,"method":"item/fileChange/requestApproval","error":{"message":"wrong"}})"}},
                {{"read", true}},
                {{"send", R"({"id":$ID,"result":{"turnId":"u"}})"}},
                {{"send", R"({"method":"turn/completed"})"}},
            }));
  auto thread = ensure_codex_thread(connection, std::nullopt);
  ASSERT_TRUE(thread.ok()) << thread.error().full_text();
  EXPECT_EQ(*thread, "right");
  auto turn = run_codex_turn(connection, *thread, "p");
  ASSERT_TRUE(turn.ok()) << turn.error().full_text();
  const auto lines = received_lines(home, 6);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[3], Json::parse(R"({"id":2,"jsonrpc":"2.0","result":{"answers":{}}})"));
  EXPECT_EQ(lines[5], Json::parse(R"({"id":3,"jsonrpc":"2.0","result":{"decision":"decline"}})"));
}

TEST(AppServerRequest, WrongIdShapesLeaveTheRequestWaitingUntilItsLimit) {
  ScriptedHome home;
  auto connection = started(home, Json::array({
                                      {{"expect", "thread/start"}},
                                      {{"send", R"({"id":2.0,"result":{}})"}},
                                      {{"send", R"({"id":"2","result":{}})"}},
                                      {{"send", R"({"id":-2,"result":{}})"}},
                                      {{"hang", true}},
                                  }));
  auto result = app_server_request(connection, "thread/start", json::Value::object(), 300ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full_text(), "等待 Codex app-server 响应超时");
}

TEST(AppServerRequest, ErrorShapes) {
  struct Case {
    const char* response;
    std::optional<std::string> error;
    const char* result;
  };
  const Case cases[] = {
      {R"({"id":$ID,"result":{"a":1},"error":{"message":"both"}})", "Codex app-server m/x 失败：both", ""},
      {R"({"id":$ID,"error":null})", "Codex app-server m/x 失败：null", ""},
      {R"({"id":$ID,"error":{"code":-1}})", R"(Codex app-server m/x 失败：{"code":-1})", ""},
      {R"({"id":$ID})", std::nullopt, "null"},
      {R"({"id":$ID,"result":[1]})", std::nullopt, "[1]"},
  };
  for (const Case& c : cases) {
    ScriptedHome home;
    auto connection = started(home, Json::array({{{"expect", "m/x"}}, {{"send", c.response}}}));
    auto result = app_server_request(connection, "m/x", nullptr, 5s);
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.response;
      EXPECT_EQ(result.error().full_text(), *c.error);
    } else {
      ASSERT_TRUE(result.ok()) << c.response;
      EXPECT_EQ(json::to_json(*result), c.result);
    }
  }
}

TEST(AppServerRequest, ChildThatGoesAway) {
  {
    ScriptedHome home;
    auto connection = started(home, Json::array({{{"expect", "thread/start"}}, {{"exit", 3}}}));
    auto result = ensure_codex_thread(connection, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().full_text(), "Codex app-server 已关闭：exit code: 3");
    EXPECT_FALSE(connection.alive);
  }
  {
    ScriptedHome home;
    auto connection =
        started(home, Json::array({{{"expect", "thread/start"}}, {{"close_stdout", true}}, {{"hang", true}}}));
    auto result = ensure_codex_thread(connection, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().full_text(), "Codex app-server 已关闭");
    EXPECT_FALSE(connection.alive);
  }
}

// Unicode white space (here U+3000 and U+00A0) around a message is trimmed before it is parsed,
// and each skipped line starts a new wait of the whole limit.
TEST(AppServerRead, UnicodeWhiteSpaceTrimmedAndTheLimitAppliesPerLine) {
  ScriptedHome home;
  auto connection = started(home, Json::array({
                                      {{"sleep_ms", 200}},
                                      {{"send", "junk 1"}},
                                      {{"sleep_ms", 200}},
                                      {{"send", "\u3000 "}},
                                      {{"sleep_ms", 200}},
                                      {{"send", "\u3000{\"n\":1}\u00a0\t"}},
                                      {{"hang", true}},
                                  }));
  auto message = app_server_read_message(connection, 450ms);
  ASSERT_TRUE(message.ok()) << message.error().full_text();
  EXPECT_EQ(json::to_json(*message), R"({"n":1})");
}

TEST(AppServerRequest, LineThatIsNotUtf8IsAReadError) {
  ScriptedHome home;
  auto connection = started(home, Json::array({{{"expect", "m"}}, {{"send_hex", "7b22ff227d0a"}}, {{"hang", true}}}));
  auto result = app_server_request(connection, "m", nullptr, 5s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().messages(), std::vector<std::string>{"stream did not contain valid UTF-8"});
}

TEST(AppServerStart, FailedInitializeQuotesTheLastErrorLines) {
  ScriptedHome home;
  Json steps = Json::array({{{"expect", "initialize"}}});
  for (int i = 1; i <= 10; ++i) {
    steps.push_back({{"stderr", "line " + std::to_string(i)}});
    if (i == 5) steps.push_back({{"stderr", "   "}});
  }
  steps.push_back({{"sleep_ms", 200}});
  steps.push_back({{"exit", 4}});
  home.script(steps);
  auto connection = start_app_server(home.config(), {}, short_limits());
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().messages(),
            (std::vector<std::string>{
                "Codex app-server 输出：line 3；line 4；line 5；line 6；line 7；line 8；line 9；line 10",
                "初始化 Codex app-server 失败", "Codex app-server 已关闭：exit code: 4"}));
}

TEST(AppServerStart, FailedInitializeWithoutErrorLines) {
  ScriptedHome home;
  home.script(Json::array({{{"expect", "initialize"}}, {{"send", R"({"id":1,"error":{"message":"no"}})"}}}));
  auto connection = start_app_server(home.config(), {}, short_limits());
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().messages(),
            (std::vector<std::string>{"初始化 Codex app-server 失败", "Codex app-server initialize 失败：no"}));
}

TEST(AppServerStart, SpawnFailures) {
  CodexRunConfig config{"codex-no-such-program-here", std::filesystem::temp_directory_path(), "/tmp", "", ""};
  auto missing = start_app_server(config);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().plain_text().starts_with(
      "无法启动 Codex app-server（codex-no-such-program-here）：找不到该文件；填 Codex CLI "
      "可执行文件的完整路径，或确保 codex 在 PATH 里（"))
      << missing.error().plain_text();
  EXPECT_EQ(missing.error().messages().size(), 1u);

  ScriptedHome home;
  const auto not_executable = home.dir() / "codex";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  config.codex_path = path_to_utf8(not_executable);
  auto refused = start_app_server(config);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().plain_text().starts_with("无法启动 Codex app-server（" + path_to_utf8(not_executable) +
                                                       "）：没有执行权限（"))
      << refused.error().plain_text();

  config.codex_path = path_to_utf8(home.dir()) + "/";
  auto folder = start_app_server(config);
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().plain_text().starts_with("Codex CLI 路径指向的是目录而不是可执行文件："));
}

// Each wait gives way to a stop within about one cadence, far inside its own limit.
TEST(StopAbandonsEveryWait, StartRequestTurnQuotaCheckAndExec) {
  constexpr auto kCadence = 50ms;
  const auto stop_after = [](StopFlag& flag, std::chrono::milliseconds delay) {
    return std::thread([&flag, delay] {
      std::this_thread::sleep_for(delay);
      flag.request();
    });
  };
  const auto within_cadence = [&](auto&& wait) {
    StopFlag flag;
    std::thread stopper = stop_after(flag, 150ms);
    const auto begin = std::chrono::steady_clock::now();
    const bool stopped = wait(StopCheck{&flag, kCadence});
    const auto took = std::chrono::steady_clock::now() - begin;
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(took, 150ms + kCadence + 400ms);
  };

  ScriptedHome start_home;
  start_home.script(Json::array({{{"expect", "initialize"}}, {{"hang", true}}}));
  within_cadence([&](const StopCheck& stop) {
    auto connection = start_app_server(start_home.config(), stop);
    return !connection.ok() && connection.error().is_stopped();
  });

  ScriptedHome home;
  auto connection = started(home, Json::array({{{"hang", true}}}));
  within_cadence([&](const StopCheck& stop) {
    auto result = app_server_request(connection, "thread/start", nullptr, 60s, stop);
    return !result.ok() && result.error().is_stopped();
  });
  within_cadence([&](const StopCheck& stop) {
    auto result = run_codex_turn(connection, "t", "p", stop);
    return !result.ok() && result.error().is_stopped();
  });

  wrenlow::testing::FakeResponsesApi gateway;
  gateway.set_handler([](const wrenlow::testing::FakeResponsesApi::Request&) {
    wrenlow::testing::FakeResponsesApi::Answer late;
    late.body = R"({"monthly_remaining_calls":0})";
    late.delay = 1500ms;
    return std::optional(late);
  });
  records::WeixinConnectSettings settings;
  settings.codexGatewayBaseUrl = gateway.base_url();
  within_cadence([&](const StopCheck& stop) { return !gateway_quota_exhausted(settings, 10s, stop); });

  ScriptedHome exec_home;
  exec_home.script_exec(Json::array({{{"hang", true}}}));
  within_cadence([&](const StopCheck& stop) {
    auto result = run_codex_exec(exec_home.config(), "p", stop);
    return !result.ok() && result.error().is_stopped();
  });
}

TEST(CodexExecRun, OutcomesOfTheFakeTool) {
  struct Case {
    Json steps;
    std::optional<std::string> reply;
    std::string error;
  };
  const Case cases[] = {
      {Json::array({{{"send", "  the answer  "}}}), "the answer", ""},
      {Json::array({{{"send", "x"}}, {{"exit", 1}}}), std::nullopt, "Codex exec 失败（exit code: 1）：x"},
      {Json::array({{{"send", "out"}}, {{"stderr", " why "}}, {{"exit", 2}}}), std::nullopt,
       "Codex exec 失败（exit code: 2）：why"},
      {Json::array({{{"exit", 5}}}), std::nullopt, "Codex exec 失败（exit code: 5）：没有错误详情"},
      {Json::array({{{"send", "   "}}}), std::nullopt, "Codex exec 已完成，但没有返回文字内容"},
  };
  for (const Case& c : cases) {
    ScriptedHome home;
    home.script_exec(c.steps);
    auto result = run_codex_exec(home.config(), "-prompt");
    if (c.reply) {
      ASSERT_TRUE(result.ok()) << result.error().full_text();
      EXPECT_EQ(result->text, *c.reply);
    } else {
      ASSERT_FALSE(result.ok()) << c.steps.dump();
      EXPECT_EQ(result.error().full_text(), c.error);
    }
    const auto runs = home.exec_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].back(), "-prompt");
  }

  ScriptedHome slow;
  slow.script_exec(Json::array({{{"hang", true}}}));
  auto timed_out = run_codex_exec(slow.config(), "p", {}, 300ms);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().full_text(), "Codex exec 处理超时");
}

}  // namespace
}  // namespace wrenlow::connect
