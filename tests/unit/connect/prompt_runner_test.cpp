// The prompt runner with the scripted app-server and a gateway on loopback: the quota check,
// connection reuse, thread fallback, quota errors, the exec fallback, empty answers and stops.
#include <gtest/gtest.h>

#include <thread>

#include "connect/app_server/codex_processes.h"
#include "connect/app_server/gateway_quota.h"
#include "connect/app_server/prompt_runner.h"
#include "fakes/app_server/prompt_harness.h"
#include "fakes/mirror/fake_mirror.h"
#include "fakes/mirror/throwaway_ca.h"
#include "fakes/responses_api/fake_responses_api.h"
#include "support/temp_folder.h"
#include "unit/connect/scripted_home.h"

namespace wrenlow::connect {
namespace {

using Json = nlohmann::json;
using testing::initialized_then;
using testing::ScriptedHome;
using wrenlow::testing::FakeResponsesApi;
using namespace std::chrono_literals;

FakeResponsesApi::Answer usage(const std::string& body, int status = 200) {
  FakeResponsesApi::Answer answer;
  answer.status = status;
  answer.body = body;
  return answer;
}

class PromptRunnerTest : public ::testing::Test {
 protected:
  PromptRunnerTest() {
    h_.times.limits.turn = 5s;
    h_.times.limits.thread_request = 5s;
    h_.times.limits.initialize = 5s;
    h_.times.turn_tick = 20ms;
    h_.times.quota_limit = 2s;
  }

  Status<ErrorChain> run(const std::string& prompt, const CodexRunConfig& config) {
    return h_.run(prompt, config, "peer-1");
  }

  testing::PromptHarness h_;
};

TEST_F(PromptRunnerTest, NewThreadThenTheSameThreadOnTheKeptConnection) {
  ScriptedHome home;
  home.script(Json::array({{{"serve", "  answer  "}}}));
  ASSERT_TRUE(run("first", home.config()).ok());
  EXPECT_EQ(h_.state.threadIds["peer-1"], "thread-1");
  ASSERT_TRUE(run("second", home.config()).ok());
  EXPECT_EQ(h_.sent, (std::vector<std::string>{"answer", "answer"}));
  std::vector<std::string> methods;
  for (const Json& line : home.received()) methods.push_back(line.value("method", ""));
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "initialized", "thread/start", "turn/start",
                                               "thread/resume", "turn/start"}));
  EXPECT_EQ(home.received()[4]["params"]["threadId"], "thread-1");
  EXPECT_TRUE(h_.slot.has_value());
  const auto asked = h_.gateway.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].header("authorization"), "Bearer device-key");
}

TEST_F(PromptRunnerTest, ResumeThatFailsFallsBackToANewThread) {
  ScriptedHome home;
  h_.state.threadIds["peer-1"] = "gone";
  home.script(initialized_then(Json::array({
      {{"expect", "thread/resume"}},
      {{"send", R"({"id":$ID,"error":{"message":"no rollout"}})"}},
      {{"expect", "thread/start"}},
      {{"reply", {{"thread", {{"id", "fresh"}}}}}},
      {{"expect", "turn/start"}},
      {{"send", R"({"id":$ID,"result":{"turnId":"u"}})"}},
      {{"send", R"({"method":"turn/completed"})"}},
  })));
  ASSERT_TRUE(run("p", home.config()).ok());
  EXPECT_EQ(h_.sent, std::vector<std::string>{std::string(kEmptyAnswerText)});
  EXPECT_EQ(h_.state.threadIds["peer-1"], "fresh");
}

TEST_F(PromptRunnerTest, ResumeAndNewThreadBothFailingGoToExec) {
  ScriptedHome home;
  h_.state.threadIds["peer-1"] = "gone";
  home.script(initialized_then(Json::array({{{"expect", "thread/resume"}}, {{"exit", 7}}})));
  home.script_exec(Json::array({{{"send", "from exec"}}}));
  ASSERT_TRUE(run("p", home.config()).ok());
  EXPECT_EQ(h_.sent, std::vector<std::string>{"from exec"});
  EXPECT_EQ(h_.state.threadIds.count("peer-1"), 0u);
  EXPECT_FALSE(h_.slot.has_value());
  EXPECT_EQ(home.exec_runs().size(), 1u);
}

TEST_F(PromptRunnerTest, FailureRouting) {
  struct Case {
    const char* name;
    Json turn_steps;  // after turn/start arrived
    std::optional<Json> exec_steps;
    std::optional<std::string> reply;
    std::string error;
    bool slot_kept;
  };
  const Json quota_notice = {{"send", R"({"method":"error","params":{"error":{"message":"Quota_Exceeded"}}})"}};
  const Json boom_notice = {{"send", R"({"method":"error","params":{"message":"boom"}})"}};
  const Case cases[] = {
      {"quota error in the turn keeps the connection, no exec", Json::array({quota_notice, {{"hang", true}}}),
       std::nullopt, std::string(kQuotaReplyText), "", true},
      {"quota error answering turn/start keeps the connection, no exec",
       Json::array({{{"send", R"({"id":$ID,"jsonrpc":"2.0","error":{"message":"调用额度已用完"}})"}}}), std::nullopt,
       std::string(kQuotaReplyText), "", true},
      {"other error runs exec", Json::array({boom_notice}), Json::array({{{"send", "exec says"}}}), "exec says", "",
       false},
      {"exec with a quota error", Json::array({boom_notice}),
       Json::array({{{"stderr", "可用额度已用完"}}, {{"exit", 1}}}), std::string(kQuotaReplyText), "", false},
      {"exec failing too", Json::array({boom_notice}), Json::array({{{"exit", 2}}}), std::nullopt,
       "Codex app-server 处理失败：boom: Codex exec 失败（exit code: 2）：没有错误详情", false},
      {"white-space answer",
       Json::array(
           {{{"send", R"({"id":$ID,"result":{"turn":{"id":"u"}}})"}},
            {{"send", R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":" \n "}}})"}},
            {{"send", R"({"method":"turn/completed"})"}}}),
       std::nullopt, std::string(kEmptyAnswerText), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHome home;
    Json steps =
        Json::array({{{"expect", "thread/start"}}, {{"reply", {{"threadId", "t"}}}}, {{"expect", "turn/start"}}});
    for (const Json& step : c.turn_steps) steps.push_back(step);
    home.script(initialized_then(steps));
    if (c.exec_steps) home.script_exec(*c.exec_steps);
    h_.sent.clear();
    h_.slot.reset();
    h_.state.threadIds.clear();
    auto outcome = run("p", home.config());
    if (c.reply) {
      ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
      EXPECT_EQ(h_.sent, std::vector<std::string>{*c.reply});
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().full_text(), c.error);
      EXPECT_TRUE(h_.sent.empty());
    }
    EXPECT_EQ(h_.slot.has_value(), c.slot_kept);
    EXPECT_EQ(home.exec_runs().size(), c.exec_steps ? 1u : 0u);
    EXPECT_EQ(h_.state.threadIds["peer-1"], "t");
  }
}

// Wherever Codex's words reach the runner (an answer to a request, the start's error lines, a failed
// resume quoted in the new thread's failure), a spent quota in them is answered with the quota reply.
TEST_F(PromptRunnerTest, ASpentQuotaIsAnsweredWhereverCodexSaysIt) {
  const Json quota_answer = {{"send", R"({"id":$ID,"jsonrpc":"2.0","error":{"message":"QUOTA_EXCEEDED"}})"}};
  const Json boom_answer = {{"send", R"({"id":$ID,"jsonrpc":"2.0","error":{"message":"boom"}})"}};
  struct Case {
    const char* name;
    Json script;
    std::optional<std::string> remembered;
    bool slot_kept;
  };
  const Case cases[] = {
      {"the answer to thread/start", initialized_then(Json::array({{{"expect", "thread/start"}}, quota_answer})),
       std::nullopt, true},
      {"the start's error lines",
       Json::array(
           {{{"expect", "initialize"}}, {{"stderr", "本月可用额度已用完"}}, {{"sleep_ms", 200}}, {{"exit", 3}}}),
       std::nullopt, false},
      {"a failed resume quoted in the new thread's failure",
       initialized_then(
           Json::array({{{"expect", "thread/resume"}}, quota_answer, {{"expect", "thread/start"}}, boom_answer})),
       "gone", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHome home;
    home.script(c.script);
    h_.sent.clear();
    h_.slot.reset();
    h_.state.threadIds.clear();
    if (c.remembered) h_.state.threadIds["peer-1"] = *c.remembered;
    auto outcome = run("p", home.config());
    ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
    EXPECT_EQ(h_.sent, std::vector<std::string>{std::string(kQuotaReplyText)});
    EXPECT_EQ(h_.slot.has_value(), c.slot_kept);
    EXPECT_TRUE(home.exec_runs().empty());
  }
}

TEST_F(PromptRunnerTest, MissingProgramFailsBothWays) {
  CodexRunConfig config{"/no/such/codex", "/tmp", "/tmp", "", ""};
  auto outcome = run("p", config);
  ASSERT_FALSE(outcome.ok());
  const std::string path_text = "Codex CLI 路径不存在：/no/such/codex\n请重新安装 ChatGPT 后再试。";
  EXPECT_EQ(outcome.error().messages(),
            (std::vector<std::string>{"Codex app-server 处理失败：" + path_text, path_text}));
  EXPECT_TRUE(h_.sent.empty());
}

TEST_F(PromptRunnerTest, ADeadConnectionIsReplacedBeforeTheThreadStep) {
  ScriptedHome home;
  home.script(Json::array({{{"serve", "again"}}}));
  auto first = start_app_server(home.config());
  ASSERT_TRUE(first.ok());
  first->alive = false;
  h_.slot = std::move(*first);
  ASSERT_TRUE(run("p", home.config()).ok());
  int initializes = 0;
  for (const Json& line : home.received()) initializes += line.value("method", "") == "initialize";
  EXPECT_EQ(initializes, 2);
  EXPECT_TRUE(h_.slot->alive);
}

TEST_F(PromptRunnerTest, StopDuringTheTurnSendsNothingAndEmptiesTheSlot) {
  ScriptedHome home;
  home.script(initialized_then(Json::array(
      {{{"expect", "thread/start"}}, {{"reply", {{"threadId", "t"}}}}, {{"expect", "turn/start"}}, {{"hang", true}}})));
  std::thread stopper([this] {
    std::this_thread::sleep_for(300ms);
    h_.stop.request();
  });
  auto outcome = run("p", home.config());
  stopper.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().full_text(), kStoppedText);
  EXPECT_TRUE(h_.sent.empty());
  EXPECT_FALSE(h_.slot.has_value());
  EXPECT_TRUE(home.exec_runs().empty());
}

TEST_F(PromptRunnerTest, TheSendDecidesTheOutcome) {
  ScriptedHome home;
  home.script(Json::array({{{"serve", "x"}}}));
  h_.send = [](const std::string&) -> std::optional<Status<ErrorChain>> {
    return Status<ErrorChain>(err(ErrorChain("send failed")));
  };
  auto failed = run("p", home.config());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), "send failed");
  h_.send = [](const std::string&) -> std::optional<Status<ErrorChain>> { return std::nullopt; };
  auto stopped = run("p", home.config());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().full_text(), kStoppedText);
}

TEST_F(PromptRunnerTest, ExhaustedQuotaAnswersWithoutStartingAnything) {
  for (const char* body : {R"({"monthly_remaining_calls":0})", R"({"monthly_remaining_calls":-3})", "{}"}) {
    h_.usage_body = body;
    h_.sent.clear();
    CodexRunConfig never_started{"/no/such/codex", "/tmp", "/tmp", "", ""};
    ASSERT_TRUE(run("p", never_started).ok()) << body;
    EXPECT_EQ(h_.sent, std::vector<std::string>{std::string(kQuotaReplyText)});
    EXPECT_FALSE(h_.slot.has_value());
    EXPECT_TRUE(h_.state.threadIds.empty());
  }
}

TEST(GatewayQuota, AnswersThatLetThePromptThrough) {
  FakeResponsesApi gateway;
  std::optional<FakeResponsesApi::Answer> answer;
  gateway.set_handler([&](const FakeResponsesApi::Request&) { return answer; });
  records::WeixinConnectSettings settings;
  settings.codexGatewayBaseUrl = gateway.base_url() + "/";
  struct Case {
    FakeResponsesApi::Answer answer;
    bool exhausted;
  };
  FakeResponsesApi::Answer slow = usage(R"({"monthly_remaining_calls":0})");
  slow.delay = 1500ms;
  const Case cases[] = {
      {usage(R"({"monthly_remaining_calls":0})"), true},
      {usage(R"({"monthly_remaining_calls":1})"), false},
      {usage(R"({"monthly_remaining_calls":0})", 401), false},
      {usage("not json"), false},
      {usage(R"("text")"), false},
      {slow, false},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    EXPECT_EQ(gateway_quota_exhausted(settings, 500ms), c.exhausted) << c.answer.body << " " << c.answer.status;
  }
  settings.codexGatewayBaseUrl = "not a url";
  EXPECT_FALSE(gateway_quota_exhausted(settings, 500ms));
}

TEST(GatewayQuota, RedirectsOnlyToSafePlacesAndTheKeyStaysWithItsHost) {
  FakeResponsesApi gateway;
  const std::string port = std::to_string(gateway.port());
  std::string first_hop_location;
  gateway.set_handler([&](const FakeResponsesApi::Request& request) -> std::optional<FakeResponsesApi::Answer> {
    if (request.path == "/api/me/usage") {
      FakeResponsesApi::Answer moved = usage("");
      moved.status = 302;
      moved.headers = {{"Location", first_hop_location}};
      return moved;
    }
    return usage(R"({"monthly_remaining_calls":0})");
  });
  records::WeixinConnectSettings settings;
  settings.codexGatewayBaseUrl = gateway.base_url();
  settings.codexApiKey = "secret";

  // Same host: followed with the key.
  first_hop_location = "/moved/usage";
  EXPECT_TRUE(gateway_quota_exhausted(settings));
  auto asked = gateway.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].header("authorization"), "Bearer secret");

  // Another loopback host over http: followed, without the key.
  first_hop_location = "http://localhost:" + port + "/elsewhere";
  EXPECT_TRUE(gateway_quota_exhausted(settings));
  asked = gateway.requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[3].path, "/elsewhere");
  EXPECT_EQ(asked[3].header("authorization"), std::nullopt);

  // Plain http to a host that is not one of the loopback names: not followed, although this one
  // (an IPv4-mapped address) would reach the same server.
  first_hop_location = "http://[::ffff:127.0.0.1]:" + port + "/mapped";
  EXPECT_FALSE(gateway_quota_exhausted(settings));
  EXPECT_EQ(gateway.requests().size(), 5u);
}

// A gateway over HTTPS with a certificate of the test's own authority: the check reaches it only
// when that authority is named, and answers as for any unknown certificate without it.
TEST(GatewayQuota, OverHttpsTrustsTheTestAuthorityOnlyWhenNamed) {
  wrenlow::testing::TempFolder folder;
  wrenlow_test::ThrowawayCa ca(folder.path());
  wrenlow_test::FakeMirror gateway(ca);
  gateway.set_body("/api/me/usage", R"({"monthly_remaining_calls":0})", "application/json");
  records::WeixinConnectSettings settings;
  settings.codexGatewayBaseUrl = gateway.url("/v1");
  settings.codexApiKey = "secret";

  EXPECT_FALSE(gateway_quota_exhausted(settings, 5s));
  EXPECT_TRUE(gateway_quota_exhausted(settings, 5s, {}, ca.ca_file()));
  EXPECT_EQ(gateway.requests_for("/api/me/usage").size(), 1u);
}

}  // namespace
}  // namespace wrenlow::connect
