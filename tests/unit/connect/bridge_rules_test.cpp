// The bridge's pure rules: the text of a message, its duplicate key, the hiding of secrets in a
// failure status, and how a failed start is classified for the page.
#include <gtest/gtest.h>

#include "connect/commands/weixin_desktop.h"
#include "connect/mod/bridge.h"
#include "connect/worker/worker_task.h"
#include "records/ilink_replies.h"

namespace wrenlow::connect {
namespace {

records::WeixinMessageItem item(const std::string& json) {
  auto parsed = json::from_json<records::WeixinMessageItem>(json);
  EXPECT_TRUE(parsed.ok()) << json;
  return parsed.ok() ? *parsed : records::WeixinMessageItem{};
}

TEST(BridgeRules, TheTextOfAnItem) {
  struct Case {
    const char* label;
    const char* item;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"text", R"({"type":1,"text_item":{"text":"  你好 \n"}})", "你好"},
      {"voice transcription", R"({"type":3,"voice_item":{"text":"语音"}})", "语音"},
      {"voice type with a text item", R"({"type":3,"text_item":{"text":"x"}})", std::nullopt},
      {"image", R"({"type":2})", std::nullopt},
      {"blank text", R"({"type":1,"text_item":{"text":" \t"}})", std::nullopt},
      {"quote with blank title and nothing quoted", R"({"type":1,"text_item":{"text":"hi"},"ref_msg":{"title":" "}})",
       "hi"},
      {"quote with title and quoted text",
       R"({"type":1,"text_item":{"text":"hi"},"ref_msg":{"title":" T ","message_item":{"type":1,"text_item":{"text":"q"}}}})",
       "[引用: T | q]\nhi"},
      {"quote of a quote",
       R"({"type":1,"text_item":{"text":"a"},"ref_msg":{"message_item":{"type":1,"text_item":{"text":"b"},"ref_msg":{"title":"c"}}}})",
       "[引用: [引用: c]\nb]\na"},
      {"quoted image only", R"({"type":1,"text_item":{"text":"a"},"ref_msg":{"message_item":{"type":2}}})", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_item_text(item(c.item)), c.text) << c.label;

  records::WeixinMessage message;
  message.item_list = {item(R"({"type":2})"), item(R"({"type":1,"text_item":{"text":"second"}})"),
                       item(R"({"type":1,"text_item":{"text":"third"}})")};
  EXPECT_EQ(message_text(message), "second");
  message.item_list.resize(1);
  EXPECT_EQ(message_text(message), std::nullopt);
}

TEST(BridgeRules, TheDuplicateKey) {
  records::WeixinMessage message;
  message.from_user_id = " u1 ";
  message.message_id = 7;
  message.seq = 3;
  message.create_time_ms = 1000;
  EXPECT_EQ(processed_message_key(message), "u1|7|3|1000|");
  message.client_id = " c ";
  message.seq = -2;
  EXPECT_EQ(processed_message_key(message), "u1|7|-2|1000|c");
}

TEST(BridgeRules, SecretsAreRedactedLeftToRightWithoutOverlaps) {
  EXPECT_EQ(redact_secret("key key-key", "key"), "[redacted] [redacted]-[redacted]");
  EXPECT_EQ(redact_secret("aaaa", "aa"), "[redacted][redacted]");
  EXPECT_EQ(redact_secret("aaa", "aa"), "[redacted]a");
  EXPECT_EQ(redact_secret("nothing here", "key"), "nothing here");
}

TEST(BridgeRules, AFailedStartIsClassifiedByItsFullText) {
  struct Case {
    ErrorChain failure;
    const char* text;
  };
  const char* timeout = "weixin_runtime_error:appServerTimeout:Codex 运行环境初始化超时，请稍后重试。";
  const char* config = "weixin_runtime_error:configFailed:Wrenlow 配置没有完成，请检查登录和网络后重试。";
  const char* cli = "weixin_runtime_repair_required:codexCliInvalid:Codex CLI 无法启动，请修复 ChatGPT 后再试。";
  const char* other =
      "weixin_runtime_repair_required:appServerIncompatible:当前 ChatGPT 与微信连接不兼容，请更新或修复 ChatGPT "
      "后再试。";
  const Case cases[] = {
      {ErrorChain("app-server initialize timed out"), timeout},
      {ErrorChain("请求 TimeOut"), timeout},
      {ErrorChain("写入失败", ErrorChain("CONFIG.TOML 被占用")), config},
      {ErrorChain("Gateway 必须使用 HTTPS"), config},
      // the first row wins over the second
      {ErrorChain("gateway 超时"), timeout},
      {chain("无法启动微信后台连接", "No such file: Not Found"), cli},
      {ErrorChain("Codex CLI 路径不存在：/x"), cli},
      {ErrorChain("微信连接属于其他 Wrenlow 账号，请先停止连接"), other},
      {ErrorChain("微信连接已停止"), other},
      {ErrorChain("微信登录会话已过期，请重新扫码登录。"), other},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_bridge_failure(c.failure).text(), c.text) << c.failure.full_text();
}

}  // namespace
}  // namespace wrenlow::connect
