// The app-server client against the real Codex CLI (npm @openai/codex, tests/peers) with a fake
// model provider on loopback and a Codex home written as the WeChat bridge writes its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "codex_home/config/gateway_switch.h"
#include "connect/app_server/codex_processes.h"
#include "connect/app_server/prompt_runner.h"
#include "fakes/app_server/prompt_harness.h"
#include "fakes/responses_api/fake_responses_api.h"
#include "integration/codex_home/threads/codex_cli.h"
#include "json/writer.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using wrenlow::testing::FakeResponsesApi;
using namespace std::chrono_literals;

fs::path fresh_dir(const std::string& name) {
  static std::atomic<int> counter{0};
  const fs::path dir = fs::temp_directory_path() /
                       ("wrenlow-connect-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The bridge's provider template, pointed at the fake provider.
std::string provider_template(const std::string& base_url) {
  return "model = \"gpt-test\"\n"
         "model_provider = \"Wrenlow\"\n"
         "\n"
         "[model_providers.Wrenlow]\n"
         "name = \"Wrenlow\"\n"
         "wire_api = \"responses\"\n"
         "requires_zavazu_auth = true\n"
         "base_url = \"" +
         base_url + "\"\n";
}

bool all_posts_contain(const std::vector<FakeResponsesApi::Request>& requests, const std::string& text) {
  for (const auto& r : requests) {
    if (r.method == "POST" && r.body.find(text) == std::string::npos) return false;
  }
  return true;
}

class RealCodexCli : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = wrenlow::testing::codex_cli();
    if (!cli_) {
      if (std::getenv("CI") != nullptr) FAIL() << "the Codex CLI of tests/peers is missing (scripts/bootstrap)";
      GTEST_SKIP() << "tests/peers is not installed (scripts/bootstrap)";
    }
    ASSERT_TRUE(provider_.listening());
    root_ = fresh_dir("cli");
    home_ = root_ / "weixin-codex-home";
    work_ = root_ / "work";  // not a git repository
    fs::create_directories(home_);
    fs::create_directories(work_);
    auto applied = codex_home::apply_provider_config(home_, provider_template(provider_.base_url()), "device-key",
                                                     "00000000-0000-4000-8000-000000000001");
    ASSERT_TRUE(applied.ok()) << applied.error();
    config_ = CodexRunConfig{path_to_utf8(*cli_), work_, home_, "gpt-test", "danger-full-access"};

    h_.times.limits.turn = 120s;
  }
  void TearDown() override {
    h_.slot.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  Status<ErrorChain> prompt(const std::string& text) { return h_.run(text, config_, "peer@im.wechat"); }

  std::optional<fs::path> cli_;
  FakeResponsesApi provider_{"hello from the fake provider"};
  fs::path root_, home_, work_;
  CodexRunConfig config_;
  testing::PromptHarness h_;
};

TEST_F(RealCodexCli, NewThreadThenTheSecondPromptResumesIt) {
  auto first = prompt("first question alpha");
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  ASSERT_EQ(h_.sent, std::vector<std::string>{"hello from the fake provider"});
  ASSERT_TRUE(h_.state.threadIds.count("peer@im.wechat"));
  const std::string thread_id = h_.state.threadIds["peer@im.wechat"];
  ASSERT_TRUE(h_.slot && h_.slot->alive);

  auto second = prompt("second question beta");
  ASSERT_TRUE(second.ok()) << second.error().full_text();
  EXPECT_EQ(h_.state.threadIds["peer@im.wechat"], thread_id);
  const auto posts = provider_.requests();
  ASSERT_FALSE(posts.empty());
  // The provider sees the earlier turn in the history of the resumed thread.
  const std::string& last = posts.back().body;
  EXPECT_NE(last.find("first question alpha"), std::string::npos);
  EXPECT_NE(last.find("second question beta"), std::string::npos);
  EXPECT_EQ(h_.sent.size(), 2u);
}

TEST_F(RealCodexCli, AnUnknownThreadFallsBackToANewOne) {
  h_.state.threadIds["peer@im.wechat"] = "019b0000-0000-7000-8000-000000000000";
  auto outcome = prompt("question gamma");
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  EXPECT_EQ(h_.sent, std::vector<std::string>{"hello from the fake provider"});
  ASSERT_TRUE(h_.state.threadIds.count("peer@im.wechat"));
  EXPECT_NE(h_.state.threadIds["peer@im.wechat"], "019b0000-0000-7000-8000-000000000000");
  EXPECT_TRUE(h_.slot.has_value());  // answered by the app-server, not by exec
}

TEST_F(RealCodexCli, AQuotaRefusalGivesTheQuotaText) {
  provider_.set_handler([](const FakeResponsesApi::Request& request) -> std::optional<FakeResponsesApi::Answer> {
    if (request.method != "POST") return std::nullopt;
    FakeResponsesApi::Answer refused;
    refused.status = 403;
    refused.body = R"({"error":{"code":"quota_exceeded","message":"可用额度已用完","type":"insufficient_quota"}})";
    return refused;
  });
  auto outcome = prompt("question delta");
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  EXPECT_EQ(h_.sent, std::vector<std::string>{std::string(kQuotaReplyText)});
  EXPECT_TRUE(h_.slot.has_value());  // a quota error keeps the connection and runs no exec
  EXPECT_TRUE(all_posts_contain(provider_.requests(), "question delta"));
}

TEST_F(RealCodexCli, RetriedFailuresThenSuccessEndWithTheAnswer) {
  auto failures = std::make_shared<std::atomic<int>>(2);
  provider_.set_handler([failures](
                            const FakeResponsesApi::Request& request) -> std::optional<FakeResponsesApi::Answer> {
    if (request.method != "POST" || failures->fetch_sub(1) <= 0) return std::nullopt;
    // A stream that ends before the response is complete: the CLI reports the failed attempt
    // as an error notification that says it will retry, and tries again.
    FakeResponsesApi::Answer cut;
    cut.content_type = "text/event-stream";
    cut.body = "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_cut\"}}\n\n";
    return cut;
  });
  auto outcome = prompt("question epsilon");
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  EXPECT_EQ(h_.sent, std::vector<std::string>{"hello from the fake provider"});
  EXPECT_TRUE(h_.slot.has_value());  // the turn itself answered: no exec run
  int posts = 0;
  for (const auto& r : provider_.requests()) posts += r.method == "POST";
  EXPECT_GE(posts, 3);
}

TEST_F(RealCodexCli, ExecRunsOutsideAGitRepository) {
  ASSERT_FALSE(fs::exists(work_ / ".git"));
  auto reply = run_codex_exec(config_, "question zeta", {}, 120s);
  ASSERT_TRUE(reply.ok()) << reply.error().full_text();
  EXPECT_EQ(reply->text, "hello from the fake provider");
  EXPECT_TRUE(all_posts_contain(provider_.requests(), "question zeta"));
}

// Every message the client writes, checked against the schemas the CLI itself generates.
TEST_F(RealCodexCli, OutgoingMessagesMatchTheCliSchema) {
  const fs::path schema_dir = root_ / "schema";
  auto generated = wrenlow::testing::run_codex(
      home_, work_, {"app-server", "generate-json-schema", "--out", path_to_utf8(schema_dir)});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;

  CodexRunConfig bare = config_;
  bare.model = " ";
  const auto request = [](const char* method, json::Value params) {
    json::Value r = json::Value::object();
    r.set("jsonrpc", "2.0");
    r.set("id", 7);
    r.set("method", method);
    r.set("params", std::move(params));
    return r;
  };
  json::Value initialized = json::Value::object();
  initialized.set("jsonrpc", "2.0");
  initialized.set("method", "initialized");
  const auto reply_result = [](const char* method) {
    json::Value server_request = json::Value::object();
    server_request.set("id", "s");
    server_request.set("method", method);
    return *server_request_reply(server_request)->get("result");
  };
  const std::vector<std::pair<std::string, json::Value>> messages = {
      {"ClientRequest.json", request("initialize", initialize_params())},
      {"ClientNotification.json", initialized},
      {"ClientRequest.json", request("thread/start", thread_start_params(config_))},
      {"ClientRequest.json", request("thread/start", thread_start_params(bare))},
      {"ClientRequest.json", request("thread/resume", thread_resume_params(config_, "thread-1"))},
      {"ClientRequest.json", request("turn/start", turn_start_params(config_, "thread-1", "你好"))},
      {"ClientRequest.json", request("turn/start", turn_start_params(bare, "thread-1", "hi"))},
      {"DynamicToolCallResponse.json", reply_result("item/tool/call")},
      {"ToolRequestUserInputResponse.json", reply_result("item/tool/requestUserInput")},
      {"CommandExecutionRequestApprovalResponse.json", reply_result("item/commandExecution/requestApproval")},
      {"FileChangeRequestApprovalResponse.json", reply_result("item/fileChange/requestApproval")},
      {"PermissionsRequestApprovalResponse.json", reply_result("item/permissions/requestApproval")},
  };
  const fs::path list = root_ / "messages.tsv";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& [schema, message] : messages) out << schema << "\t" << json::to_json(message) << "\n";
  }
  platform::ChildCommand check;
  check.program = WRENLOW_PYTHON;
  check.args = {WRENLOW_SCHEMA_CHECK, path_to_utf8(schema_dir), path_to_utf8(list)};
  check.stdin_mode = platform::StdinMode::Null;
  check.stdout_mode = platform::OutputMode::Pipe;
  check.stderr_mode = platform::OutputMode::Pipe;
  auto child = platform::spawn_child(check);
  ASSERT_TRUE(child.ok()) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code, 0) << child->take_stdout() << child->take_stderr();
}

}  // namespace
}  // namespace wrenlow::connect
