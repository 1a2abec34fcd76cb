// The connection's pure parts: text lookup, error texts, fixed answers, id matching, the
// parameters the client sends and the exec arguments.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/path_text.h"
#include "connect/app_server/app_server_connection.h"
#include "connect/app_server/codex_conversation.h"
#include "connect/app_server/codex_processes.h"
#include "connect/app_server/gateway_quota.h"
#include "connect/app_server/prompt_runner.h"
#include "connect/connect_state.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/test_system.h"

namespace wrenlow::connect {
namespace {

json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

TEST(FindTextValue, SearchesByKeyOrderAndJoinsArrays) {
  struct Case {
    const char* value;
    std::optional<std::string> want;
  };
  const std::vector<std::string_view> keys{"message", "error"};
  const Case cases[] = {
      {R"(" padded ")", " padded "},
      {R"({"error":"second","message":"first"})", "first"},
      {R"({"error":{"message":"inner"}})", "inner"},
      {R"(["a","b"])", "a\nb"},
      {R"([1,{"message":"x"},null,"y"])", "x\ny"},
      {R"([1,2])", std::nullopt},
      {R"({"other":"skipped"})", std::nullopt},
      {R"({"message":5,"error":"fallback"})", "fallback"},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"3", std::nullopt},
  };
  for (const Case& c : cases) {
    const json::Value value = parse(c.value);
    EXPECT_EQ(find_text_value(&value, keys), c.want) << c.value;
  }
  EXPECT_EQ(find_text_value(nullptr, keys), std::nullopt);
}

TEST(JsonRpcErrorText, TextOrCompactJson) {
  struct Case {
    const char* message;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"id":1,"result":{}})", std::nullopt},
      {R"({"error":{"message":"bad"}})", "bad"},
      {R"({"error":{"error":{"message":"deep"}}})", "deep"},
      {R"({"error":["one","two"]})", "one\ntwo"},
      {R"({"error":{"code":-32000}})", R"({"code":-32000})"},
      {R"({"error":null})", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonrpc_error_text(parse(c.message)), c.want) << c.message;
}

TEST(ServerRequestReply, FixedAnswersKeepTheIdAsGiven) {
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"id":"t-1","method":"item/tool/call"})",
       R"({"id":"t-1","jsonrpc":"2.0","result":{"contentItems":[{"text":"tool not available on this client","type":"inputText"}],"success":false}})"},
      {R"({"id":7,"method":"item/tool/requestUserInput"})", R"({"id":7,"jsonrpc":"2.0","result":{"answers":{}}})"},
      {R"({"id":8,"method":"item/commandExecution/requestApproval"})",
       R"({"id":8,"jsonrpc":"2.0","result":{"decision":"decline"}})"},
      {R"({"id":9,"method":"item/fileChange/requestApproval"})",
       R"({"id":9,"jsonrpc":"2.0","result":{"decision":"decline"}})"},
      {R"({"id":10,"method":"item/permissions/requestApproval"})",
       R"({"id":10,"jsonrpc":"2.0","result":{"permissions":{}}})"},
      {R"({"id":11,"method":"Item/Tool/Call"})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":11,"jsonrpc":"2.0"})"},
      {R"({"id":[1],"method":3})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":[1],"jsonrpc":"2.0"})"},
      {R"({"id":null})", R"({"error":{"code":-32601,"message":"method not found"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    auto reply = server_request_reply(parse(c.request));
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(json::to_json(*reply), c.reply);
  }
  EXPECT_FALSE(server_request_reply(parse(R"({"method":"item/tool/call"})")));
}

TEST(ResponseMatching, OnlyTheSameNonNegativeInteger) {
  struct Case {
    const char* message;
    bool response;
    bool server_request;
  };
  const Case cases[] = {
      {R"({"id":2,"result":{}})", true, false},    {R"({"id":2.0,"result":{}})", false, false},
      {R"({"id":"2","result":{}})", false, false}, {R"({"id":-2,"result":{}})", false, false},
      {R"({"id":3,"result":{}})", false, false},   {R"({"id":2,"method":"item/tool/call"})", true, true},
      {R"({"id":2,"method":7})", true, false},     {R"({"method":"turn/completed"})", false, false},
  };
  for (const Case& c : cases) {
    const json::Value message = parse(c.message);
    EXPECT_EQ(is_response_to(message, 2), c.response) << c.message;
    EXPECT_EQ(is_server_request(message), c.server_request) << c.message;
  }
}

TEST(ExitStatusText, DecimalHexAndSignal) {
  using platform::ExitStatus;
  EXPECT_EQ(exit_status_text(ExitStatus::exited(3)), "exit code: 3");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(0)), "exit code: 0");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(static_cast<int>(0xC0000005u))), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(static_cast<int>(0x80000000u))), "exit code: 0x80000000");
  EXPECT_EQ(exit_status_text(ExitStatus::killed(128 + 9)), "signal: 9");
  EXPECT_EQ(exit_status_text(ExitStatus::killed(128 + 15)), "signal: 15");
}

TEST(ConversationParams, ExactMembersInKeyOrder) {
  CodexRunConfig config{"codex", "/work/dir", "/home/codex", "  gpt-x ", " workspace-write "};
  EXPECT_EQ(
      json::to_json(thread_start_params(config)),
      R"({"approvalPolicy":"never","cwd":"/work/dir","experimentalRawEvents":false,"model":"gpt-x","persistExtendedHistory":false,"sandbox":"workspace-write"})");
  EXPECT_EQ(
      json::to_json(thread_resume_params(config, "  th-1 ")),
      R"({"approvalPolicy":"never","cwd":"/work/dir","experimentalRawEvents":false,"model":"gpt-x","persistExtendedHistory":true,"sandbox":"workspace-write","threadId":"th-1"})");
  EXPECT_EQ(
      json::to_json(turn_start_params(config, " th-1", "你好 \"x\"")),
      R"({"approvalPolicy":"never","input":[{"text":"你好 \"x\"","text_elements":[],"type":"text"}],"model":"gpt-x","threadId":" th-1"})");
  config.model = " \t ";
  EXPECT_EQ(thread_start_params(config).get("model"), nullptr);
  EXPECT_EQ(turn_start_params(config, "t", "p").get("model"), nullptr);
  // A folder name that is not UTF-8 is sent with the replacement character.
  config.work_dir = wrenlow_test::path_without_utf8("/w/", "");
  EXPECT_EQ(thread_start_params(config).get_string("cwd"), "/w/\xEF\xBF\xBD");
}

TEST(ConversationParams, SandboxModes) {
  const std::pair<const char*, const char*> cases[] = {
      {"danger-full-access", "danger-full-access"},
      {" workspace-write\t", "workspace-write"},
      {"Workspace-Write", "read-only"},
      {"", "read-only"},
      {"read-only", "read-only"},
      {"full", "read-only"},
  };
  for (const auto& [given, sent] : cases) EXPECT_EQ(sandbox_mode(given), sent) << given;
}

TEST(CodexExec, Arguments) {
  CodexRunConfig config{"codex", "/work", "/home", " ", " workspace-write "};
  EXPECT_EQ(codex_exec_arguments(config, "-v --help"),
            (std::vector<std::string>{"--ask-for-approval", "never", "exec", "--skip-git-repo-check", "-C", "/work",
                                      "--sandbox", "workspace-write", "--", "-v --help"}));
  config.model = " m1 ";
  config.sandbox = "other";
  EXPECT_EQ(codex_exec_arguments(config, " p "),
            (std::vector<std::string>{"--ask-for-approval", "never", "exec", "--skip-git-repo-check", "-C", "/work",
                                      "--sandbox", "read-only", "--model", "m1", "--", " p "}));
}

TEST(CodexProgram, PathRules) {
  EXPECT_EQ(codex_program(CodexRunConfig{" \u3000", "", "", "", ""}), "codex");
  EXPECT_EQ(codex_program(CodexRunConfig{" /opt/codex ", "", "", "", ""}), "/opt/codex");
  EXPECT_TRUE(validate_codex_cli_path("codex-does-not-exist").ok());
  auto missing = validate_codex_cli_path("/no/such/codex");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_text(), "Codex CLI 路径不存在：/no/such/codex\n请重新安装 ChatGPT 后再试。");
  const std::string folder = path_to_utf8(std::filesystem::temp_directory_path()) + "/";
  auto is_folder = validate_codex_cli_path(folder);
  ASSERT_FALSE(is_folder.ok());
  EXPECT_EQ(is_folder.error().full_text(), "Codex CLI 路径指向的是目录而不是可执行文件：" + folder +
                                               "\n请去掉结尾的路径分隔符，或补上具体的可执行文件名。");
  EXPECT_FALSE(validate_codex_cli_path("relative\\missing").ok());
}

TEST(CompletedItemText, AssistantTypesOnlyTrimmed) {
  struct Case {
    const char* message;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"params":{"item":{"type":"agentMessage","text":"  hi \n"}}})", "hi"},
      {R"({"params":{"item":{"type":"assistantMessage","content":[{"text":"a"},{"text":"b"}]}}})", "a\nb"},
      {R"({"params":{"item":{"type":"output_text","output_text":"o"}}})", "o"},
      {R"({"params":{"item":{"type":"userMessage","text":"mine"}}})", std::nullopt},
      {R"({"params":{"item":{"type":"agentMessage","text":"   "}}})", std::nullopt},
      {R"({"params":{"item":{"text":"untyped"}}})", std::nullopt},
      {R"({"params":{}})", std::nullopt},
      {R"({"method":"item/completed"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(completed_item_text(parse(c.message)), c.want) << c.message;
  EXPECT_EQ(error_notification_text(std::nullopt), "Codex app-server 返回未知错误");
  EXPECT_EQ(error_notification_text("x"), "x");
}

TEST(GatewayUsageUrl, OneFinalV1Goes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://g.example/v1", "https://g.example/api/me/usage"},
      {" https://g.example/v1/// ", "https://g.example/api/me/usage"},
      {"https://g.example/api/v1", "https://g.example/api/api/me/usage"},
      {"https://g.example/V1", "https://g.example/V1/api/me/usage"},
      {"https://g.example/v1/v1", "https://g.example/v1/api/me/usage"},
      {"https://g.example", "https://g.example/api/me/usage"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(gateway_usage_url(base), url) << base;
}

TEST(ErrorChainText, FullTextAndQuota) {
  const ErrorChain chain = ErrorChain("inner").wrapped("middle").wrapped("outer");
  EXPECT_EQ(chain.plain_text(), "outer");
  EXPECT_EQ(chain.full_text(), "outer: middle: inner");
  // Codex's words are read once where they come in; the kind stays with the failure as it is wrapped.
  const std::pair<ErrorChain, bool> cases[] = {
      {told_by_codex(ErrorChain("QUOTA_EXCEEDED")).wrapped("x"), true},
      {told_by_codex(ErrorChain("quota exceeded")), false},
      {told_by_codex(ErrorChain("月度可用额度已用完")), true},
      {told_by_codex(ErrorChain("调用额度已用完")), true},
      {told_by_codex(ErrorChain("fine")), false},
      {ErrorChain("调用额度已用完"), false},
  };
  for (const auto& [failure, quota] : cases) {
    EXPECT_EQ(failure.kind() == FailureKind::kQuotaExhausted, quota) << failure.full_text();
  }
}

TEST(RememberThreadId, TrimsAndBoundsTheMap) {
  records::ConnectState state;
  remember_thread_id(state, " peer ", " t1 ");
  EXPECT_EQ(state.threadIds, (std::map<std::string, std::string>{{"peer", "t1"}}));
  remember_thread_id(state, "peer", " ");
  remember_thread_id(state, "", "t2");
  remember_thread_id(state, std::string(16385, 'p'), "t3");
  EXPECT_EQ(state.threadIds.size(), 1u);
  for (int i = 0; i < 600; ++i) remember_thread_id(state, "p" + std::to_string(1000 + i), "t");
  EXPECT_EQ(state.threadIds.size(), 512u);
  EXPECT_EQ(state.threadIds.count("p1000"), 0u);
  EXPECT_EQ(state.threadIds.count("peer"), 1u);  // byte-wise after every "p1…" key
}

}  // namespace
}  // namespace wrenlow::connect
