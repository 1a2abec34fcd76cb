// Threads and turns against the scripted app-server.
#include <gtest/gtest.h>

#include "connect/app_server/codex_processes.h"
#include "unit/connect/scripted_home.h"

namespace wrenlow::connect {
namespace {

using Json = nlohmann::json;
using testing::initialized_then;
using testing::ScriptedHome;
using namespace std::chrono_literals;

Json item(const Json& body) {
  return {{"send", Json{{"method", "item/completed"}, {"params", {{"item", body}}}}.dump()}};
}
Json notice(const std::string& method, const Json& params) {
  return {{"send", Json{{"method", method}, {"params", params}}.dump()}};
}
Json turn_response() { return {{"send", R"({"id":$ID,"result":{"turn":{"id":"u-1"}}})"}}; }

struct TurnCase {
  const char* name;
  Json steps;  // after "turn/start" was received
  std::optional<std::string> text;
  std::string error;
};

TEST(CodexTurn, FinishRulesKeptTextsAndErrors) {
  const TurnCase cases[] = {
      {"completed before the response, duplicates and content parts",
       Json::array({item({{"type", "agentMessage"}, {"text", "same"}}),
                    item({{"type", "agentMessage"}, {"text", " same "}}), notice("turn/completed", Json::object()),
                    item({{"type", "assistantMessage"}, {"content", {{{"text", "a"}}, {{"text", "b"}}}}}),
                    item({{"type", "userMessage"}, {"text", "mine"}}), item({{"type", "agentMessage"}, {"text", "  "}}),
                    notice("thread/status/changed", {{"status", {{"type", "active"}}}}), turn_response()}),
       "same\n\na\nb", ""},
      {"idle status as text",
       Json::array({turn_response(), item({{"type", "agentMessage"}, {"text", "x"}}),
                    notice("thread/status/changed", {{"status", "idle"}})}),
       "x", ""},
      {"idle status as type",
       Json::array({turn_response(), notice("thread/status/changed", {{"status", {{"type", "idle"}}}})}), "", ""},
      {"other status then completed",
       Json::array({turn_response(), notice("thread/status/changed", {{"status", "busy"}}),
                    item({{"type", "output_text"}, {"output_text", "o"}}), notice("turn/completed", nullptr)}),
       "o", ""},
      {"retried errors do not end the turn",
       Json::array(
           {turn_response(), notice("error", {{"error", {{"message", "Reconnecting... 1/5"}}}, {"willRetry", true}}),
            notice("error", {{"message", "Reconnecting... 2/5"}, {"willRetry", true}}),
            item({{"type", "agentMessage"}, {"text", "after retries"}}), notice("turn/completed", Json::object())}),
       "after retries", ""},
      {"server request during the turn",
       Json::array({turn_response(),
                    {{"send", R"({"id":"ask","method":"item/commandExecution/requestApproval"})"}},
                    {{"read", true}},
                    notice("turn/completed", Json::object())}),
       "", ""},
      {"quota error notification",
       Json::array(
           {turn_response(), notice("error", {{"error", {{"message", "quota_exceeded"}}}, {"willRetry", false}})}),
       std::nullopt, "quota_exceeded"},
      {"error notification without params", Json::array({{{"send", R"({"method":"error"})"}}}), std::nullopt,
       "Codex app-server 返回未知错误"},
      {"turn/start refused", Json::array({{{"send", R"({"id":$ID,"error":{"message":"no thread"}})"}}}), std::nullopt,
       "Codex turn/start 失败：no thread"},
      {"no turn id", Json::array({{{"send", R"({"id":$ID,"result":{"turn":{"status":"x"}}})"}}}), std::nullopt,
       "Codex turn/start 未返回 turn id"},
      {"silence after the response", Json::array({turn_response(), {{"hang", true}}}), std::nullopt,
       "等待 Codex app-server 响应超时"},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHome home;
    Json steps = Json::array({{{"expect", "turn/start"}}});
    for (const Json& step : c.steps) steps.push_back(step);
    home.script(initialized_then(steps));
    AppServerLimits limits;
    limits.turn = 1s;
    auto connection = start_app_server(home.config(), {}, limits);
    ASSERT_TRUE(connection.ok()) << connection.error().full_text();
    auto result = run_codex_turn(*connection, "th-1", "prompt");
    if (c.text) {
      ASSERT_TRUE(result.ok()) << result.error().full_text();
      EXPECT_EQ(result->text, *c.text);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().messages(), std::vector<std::string>{c.error});
    }
  }
}

TEST(CodexThread, StartOrResumeAndTheIdRules) {
  struct Case {
    std::optional<std::string> remembered;
    const char* result;
    std::string method;
    std::optional<std::string> thread_id;  // sent
    std::optional<std::string> answer;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, R"({"thread":{"id":"nested"}})", "thread/start", std::nullopt, "nested", ""},
      {"   ", R"({"threadId":"top","thread":{"id":"nested"}})", "thread/start", std::nullopt, "top", ""},
      {" th-9 ", R"({"id":" spaced "})", "thread/resume", "th-9", " spaced ", ""},
      {"th-9", R"({"thread":{"status":"x"}})", "thread/resume", "th-9", std::nullopt,
       "Codex app-server thread/resume 未返回 thread id"},
      {std::nullopt, "null", "thread/start", std::nullopt, std::nullopt,
       "Codex app-server thread/start 未返回 thread id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ScriptedHome home;
    home.script(initialized_then(Json::array({{{"expect", c.method}}, {{"reply", Json::parse(c.result)}}})));
    auto connection = start_app_server(home.config());
    ASSERT_TRUE(connection.ok()) << connection.error().full_text();
    auto thread = ensure_codex_thread(*connection, c.remembered);
    if (c.answer) {
      ASSERT_TRUE(thread.ok()) << thread.error().full_text();
      EXPECT_EQ(*thread, *c.answer);
    } else {
      ASSERT_FALSE(thread.ok());
      EXPECT_EQ(thread.error().full_text(), c.error);
    }
    const auto lines = home.received();
    ASSERT_GE(lines.size(), 3u);
    const Json& sent = lines[2];
    EXPECT_EQ(sent["method"], c.method);
    EXPECT_EQ(sent["params"]["persistExtendedHistory"], c.thread_id.has_value());
    if (c.thread_id) {
      EXPECT_EQ(sent["params"]["threadId"], *c.thread_id);
    } else {
      EXPECT_FALSE(sent["params"].contains("threadId"));
    }
  }
}

TEST(CodexThread, RequestIdsRunAcrossInitializeThreadAndTurn) {
  ScriptedHome home;
  home.script(Json::array({{{"serve", "ok"}}}));
  auto connection = start_app_server(home.config());
  ASSERT_TRUE(connection.ok()) << connection.error().full_text();
  ASSERT_TRUE(ensure_codex_thread(*connection, std::nullopt).ok());
  ASSERT_TRUE(run_codex_turn(*connection, "thread-1", "p").ok());
  ASSERT_TRUE(ensure_codex_thread(*connection, "thread-1").ok());
  std::vector<int> ids;
  for (const Json& line : home.received()) {
    if (line.contains("id")) ids.push_back(line["id"]);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace wrenlow::connect
