#include "records/weixin_connect.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wrenlow/build_settings.h>

#include "record_test_support.h"

namespace wrenlow::records {
namespace {

using testing::args_of;
using testing::CapturingSink;
using testing::read_failure;

// What a settings text without the two gateway keys reads as: the default record, but the
// gateway key and URL empty rather than the build's.
WeixinConnectSettings defaults_without_gateway() {
  WeixinConnectSettings s = default_weixin_settings();
  s.codexApiKey.clear();
  s.codexGatewayBaseUrl.clear();
  return s;
}

TEST(WeixinSettings, DefaultRecordCarriesTheBuildEndpoints) {
  const WeixinConnectSettings s = default_weixin_settings();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.baseUrl, settings::kIlinkBaseUrl);
  EXPECT_NE(s.baseUrl.back(), '/');
  EXPECT_EQ(s.model, "gpt-6-moss");
  EXPECT_EQ(s.sandbox, "danger-full-access");
  EXPECT_EQ(s.codexGatewayBaseUrl, settings::kGatewayBaseUrl);
  EXPECT_TRUE(s.codexGatewayBaseUrl.ends_with("/v1"));
  for (const std::string* empty : {&s.token, &s.accountId, &s.routeTag, &s.workDir, &s.codexPath, &s.codexApiKey})
    EXPECT_EQ(*empty, "");
}

TEST(WeixinSettings, ReadsGoodInputs) {
  struct Case {
    const char* name;
    std::string input;
    std::function<void(WeixinConnectSettings&)> expect;  // applied to defaults_without_gateway()
  };
  const Case cases[] = {
      {"empty object", "{}", [](WeixinConnectSettings&) {}},
      {"three keys keep the rest at their defaults", R"({"enabled":true,"baseUrl":"https://bot.example","token":"tk"})",
       [](WeixinConnectSettings& s) {
         s.enabled = true;
         s.baseUrl = "https://bot.example";
         s.token = "tk";
       }},
      {"every key",
       R"({"enabled":true,"baseUrl":"b","token":"t","accountId":"a","routeTag":"r","workDir":"w",)"
       R"("model":"m","sandbox":"s","codexPath":"p","codexApiKey":"k","codexGatewayBaseUrl":"g"})",
       [](WeixinConnectSettings& s) { s = {true, "b", "t", "a", "r", "w", "m", "s", "p", "k", "g"}; }},
      {"unknown and differently cased names are skipped",
       R"({"Enabled":true,"extra":{"deep":[1,2,{"x":null}]},"token":"t"})",
       [](WeixinConnectSettings& s) { s.token = "t"; }},
      {"white space around, line feed after", " \t\r\n{\"workDir\" : \"C:\\\\w\"}\n",
       [](WeixinConnectSettings& s) { s.workDir = "C:\\w"; }},
      {"short array form", R"([true,"https://b"])",
       [](WeixinConnectSettings& s) {
         s.enabled = true;
         s.baseUrl = "https://b";
       }},
      {"full array form", R"([false,"b","t","a","r","w","m","s","p","k","g"])",
       [](WeixinConnectSettings& s) { s = {false, "b", "t", "a", "r", "w", "m", "s", "p", "k", "g"}; }},
      {"escapes and raw UTF-8", R"({"routeTag":"\u5fae\u4fe1\"\n","workDir":"桌面"})",
       [](WeixinConnectSettings& s) {
         s.routeTag = "微信\"\n";
         s.workDir = "桌面";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WeixinConnectSettings expected = defaults_without_gateway();
    c.expect(expected);
    auto read = weixin_connect_settings_from_json(c.input);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, expected);
  }
}

TEST(WeixinSettings, RefusesBadInputs) {
  struct Case {
    std::string input;
    std::string message;  // without the position
  };
  const Case cases[] = {
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"enabled":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"model":null})", "invalid type: null, expected a string"},
      {R"({"token":12})", "invalid type: integer `12`, expected a string"},
      {R"({"token":"a","token":"a"})", "duplicate field `token`"},
      {R"("settings")", R"(invalid type: string "settings", expected struct WeixinConnectSettings)"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"{} {}", "trailing characters"},
      {"{}\xEF\xBB\xBF", "trailing characters"},
      {R"([false,"b","t","a","r","w","m","s","p","k","g","twelfth"])", "trailing characters"},
      {R"({"enabled":true)", "EOF while parsing an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_failure(weixin_connect_settings_from_json(c.input)), c.message);
  }
  auto empty = weixin_connect_settings_from_json("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "EOF while parsing a value at line 1 column 0");
}

TEST(WeixinSettings, PrettyFileBytes) {
  const WeixinConnectSettings s{
      true,  "https://bot.example",  "tok\"en", "acc", "", "D:\\工作", "gpt-6-moss", "danger-full-access", "",
      "key", "https://gw.example/v1"};
  EXPECT_EQ(weixin_connect_settings_to_pretty_json(s),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"baseUrl\": \"https://bot.example\",\n"
            "  \"token\": \"tok\\\"en\",\n"
            "  \"accountId\": \"acc\",\n"
            "  \"routeTag\": \"\",\n"
            "  \"workDir\": \"D:\\\\工作\",\n"
            "  \"model\": \"gpt-6-moss\",\n"
            "  \"sandbox\": \"danger-full-access\",\n"
            "  \"codexPath\": \"\",\n"
            "  \"codexApiKey\": \"key\",\n"
            "  \"codexGatewayBaseUrl\": \"https://gw.example/v1\"\n"
            "}");
}

TEST(WeixinSettings, ExtraKeyIsDroppedOnTheNextWrite) {
  auto read = weixin_connect_settings_from_json(R"({"token":"t","legacyKey":1,"codexApiKey":"k"})");
  ASSERT_TRUE(read.ok()) << read.error();
  const std::string written = weixin_connect_settings_to_pretty_json(*read);
  EXPECT_EQ(written.find("legacyKey"), std::string::npos);
  auto again = weixin_connect_settings_from_json(written);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *read);
}

TEST(WeixinSettings, WorkerInputIsCompactWithoutLineEnd) {
  const WeixinConnectSettings s{false, "b", "t", "a", "r", "w", "m", "s", "p", "k", "g"};
  CapturingSink stream;
  ASSERT_TRUE(weixin_connect_settings_to_json(stream, s).ok());
  EXPECT_EQ(stream.text, R"({"enabled":false,"baseUrl":"b","token":"t","accountId":"a","routeTag":"r",)"
                         R"("workDir":"w","model":"m","sandbox":"s","codexPath":"p","codexApiKey":"k",)"
                         R"("codexGatewayBaseUrl":"g"})");
  auto back = weixin_connect_settings_from_json(stream.text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(WeixinSettings, WorkerInputReportsTheStreamsError) {
  CapturingSink ended(1);
  auto written = weixin_connect_settings_to_json(ended, default_weixin_settings());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "The pipe has been ended. (os error 109)");
  EXPECT_EQ(ended.text, "");
}

TEST(WeixinSettings, CloneCopiesEveryField) {
  const WeixinConnectSettings s{true, "b", "t", "a", "r", "w", "m", "s", "p", "k", "g"};
  EXPECT_EQ(clone_weixin_connect_settings(s), s);
}

// --- status -----------------------------------------------------------------------------------

TEST(WeixinStatus, DefaultStatusCompactBytes) {
  EXPECT_EQ(weixin_connect_status_to_json(default_weixin_status()),
            R"({"state":"stopped","message":"微信连接未启动。","canStart":true,"accountId":"",)"
            R"("hasToken":false,"lastPeerId":"","lastMessageAtMs":0,"processedMessages":0})");
}

TEST(WeixinStatus, ReadsObjectAndArrayForms) {
  const WeixinConnectStatus expected{"running", "运行中", false, "bot@im", true, "peer", 18446744073709551615ull, 42};
  for (const std::string& input :
       std::vector<std::string>{R"({"state":"running","message":"运行中","canStart":false,"accountId":"bot@im",)"
                                R"("hasToken":true,"lastPeerId":"peer","lastMessageAtMs":18446744073709551615,)"
                                R"("processedMessages":42,"future":true})",
                                R"(["running","运行中",false,"bot@im",true,"peer",18446744073709551615,42])"}) {
    SCOPED_TRACE(input);
    auto read = weixin_connect_status_from_json(input);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, expected);
  }
}

TEST(WeixinStatus, RefusesBadInputs) {
  const std::string good_head = R"("state":"running","message":"m","canStart":true,"accountId":"","hasToken":false,)"
                                R"("lastPeerId":"",)";
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"{" + good_head + R"("lastMessageAtMs":0})", "missing field `processedMessages`"},
      {"{}", "missing field `state`"},
      {"{" + good_head + R"("lastMessageAtMs":-1,"processedMessages":0})", "invalid value: integer `-1`, expected u64"},
      {"{" + good_head + R"("lastMessageAtMs":1.0,"processedMessages":0})",
       "invalid type: floating point `1.0`, expected u64"},
      {"{" + good_head + R"("lastMessageAtMs":18446744073709551616,"processedMessages":0})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"{" + good_head + R"("lastMessageAtMs":"5","processedMessages":0})",
       R"(invalid type: string "5", expected u64)"},
      {R"({"state":"a","state":"a"})", "duplicate field `state`"},
      {R"(["running","m",true,"",false,"",0])",
       "invalid length 7, expected struct WeixinConnectStatus with 8 elements"},
      {"null", "invalid type: null, expected struct WeixinConnectStatus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_failure(weixin_connect_status_from_json(c.input)), c.message);
  }
}

TEST(WeixinStatus, WritesAsOneMemberOfAnEnclosingObject) {
  WeixinConnectStatus status = default_weixin_status();
  status.state = "error";
  status.message = "a\tb";
  const std::string body = R"({"state":"error","message":"a\tb","canStart":true,"accountId":"","hasToken":false,)"
                           R"("lastPeerId":"","lastMessageAtMs":0,"processedMessages":0})";
  {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    write_weixin_connect_status_json(writer, "status", status);
    writer.end_object();
    ASSERT_TRUE(writer.finish().ok());
    EXPECT_EQ(out, R"({"status":)" + body + "}");
  }
  {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    json::write_member(writer, "id", 7);
    write_weixin_connect_status_json(writer, "now", status);
    writer.end_object();
    ASSERT_TRUE(writer.finish().ok());
    EXPECT_EQ(out, R"({"id":7,"now":)" + body + "}");
  }
}

// --- state file -------------------------------------------------------------------------------

TEST(ConnectStateFile, ReadsGoodInputs) {
  struct Case {
    std::string input;
    ConnectState expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"getUpdatesBuf":"cur","threadIds":{"p1":"t1","p2":"t2"},"contextTokens":{"p1":"c"},)"
       R"("processedMessageKeys":["k2","k1"]})",
       {"cur", {{"p1", "t1"}, {"p2", "t2"}}, {{"p1", "c"}}, {"k2", "k1"}}},
      // A peer named twice keeps its later thread.
      {R"({"threadIds":{"p":"old","q":"x","p":"new"}})", {"", {{"p", "new"}, {"q", "x"}}, {}, {}}},
      {R"(["cur",{},{"p":"c"}])", {"cur", {}, {{"p", "c"}}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = connect_state_from_json(c.input);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(ConnectStateFile, RefusesBadInputs) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {R"({"processedMessageKeys":null})", "invalid type: null, expected a sequence"},
      {R"({"threadIds":null})", "invalid type: null, expected a map"},
      {R"({"threadIds":["p","t"]})", "invalid type: sequence, expected a map"},
      {R"({"contextTokens":{"p":7}})", "invalid type: integer `7`, expected a string"},
      {R"({"processedMessageKeys":["a",null]})", "invalid type: null, expected a string"},
      {R"({"getUpdatesBuf":"a","getUpdatesBuf":"b"})", "duplicate field `getUpdatesBuf`"},
      {R"(["",{},{},[],"fifth"])", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_failure(connect_state_from_json(c.input)), c.message);
  }
}

TEST(ConnectStateFile, PrettyFileBytes) {
  const ConnectState state{"cur", {{"b", "t2"}, {"a", "t1"}, {"B", "t3"}}, {}, {"newer", "older"}};
  EXPECT_EQ(connect_state_to_json(state),
            "{\n"
            "  \"getUpdatesBuf\": \"cur\",\n"
            "  \"threadIds\": {\n"
            "    \"B\": \"t3\",\n"
            "    \"a\": \"t1\",\n"
            "    \"b\": \"t2\"\n"
            "  },\n"
            "  \"contextTokens\": {},\n"
            "  \"processedMessageKeys\": [\n"
            "    \"newer\",\n"
            "    \"older\"\n"
            "  ]\n"
            "}");
  auto back = connect_state_from_json(connect_state_to_json(state));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, state);
}

// --- page-facing ------------------------------------------------------------------------------

TEST(WeixinSettingsInputArg, Decodes) {
  struct Case {
    std::string args;
    std::string error;  // empty: decodes to {"k", "u"}
  };
  const std::string prefix = "invalid args `input` for command `weixin_connect_save_settings`: ";
  const Case cases[] = {
      {R"({"input":{"codexApiKey":"k","codexGatewayBaseUrl":"u","other":1}})", ""},
      {R"({"input":["k","u"]})", ""},
      {R"({"input":{"codexApiKey":"k"}})", prefix + "missing field `codexGatewayBaseUrl`"},
      {R"({"input":{}})", prefix + "missing field `codexApiKey`"},
      {R"({"input":{"codexApiKey":null,"codexGatewayBaseUrl":"u"}})", prefix + "invalid type: null, expected a string"},
      {R"({"input":["k"]})", prefix + "invalid length 1, expected struct WeixinSettingsInput with 2 elements"},
      {R"({"input":["k","u","x"]})", prefix + "invalid length 3, expected fewer elements in array"},
      {R"({"input":"k"})", prefix + R"(invalid type: string "k", expected struct WeixinSettingsInput)"},
      {R"({"Input":{"codexApiKey":"k","codexGatewayBaseUrl":"u"}})",
       prefix + "command weixin_connect_save_settings missing required key input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto decoded = decode_weixin_settings_input(args_of(c.args), "weixin_connect_save_settings", "input");
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(*decoded, (WeixinSettingsInput{"k", "u"}));
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
  auto bytes =
      decode_weixin_settings_input(json::CommandArgs::bytes_payload(), "weixin_connect_save_settings", "input");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), prefix +
                               "command weixin_connect_save_settings expected a value for key input "
                               "but the IPC call used a bytes payload");
}

TEST(WeixinViews, CompactBytes) {
  EXPECT_EQ(weixin_settings_view_to_json({true, "https://bot.example", "rt", false}),
            R"({"enabled":true,"baseUrl":"https://bot.example","routeTag":"rt","hasToken":false})");
  EXPECT_EQ(weixin_qr_view_to_json({"wait", "https://qr/1", "<svg a=\"1\"/>", "", false}),
            R"({"status":"wait","qrContent":"https://qr/1","qrSvg":"<svg a=\"1\"/>","accountId":"",)"
            R"("hasToken":false})");
  EXPECT_EQ(weixin_runtime_status_to_json({false, "codexCliMissing", "未找到 Codex", "codexCliMissing", std::nullopt}),
            R"({"ready":false,"reason":"codexCliMissing","message":"未找到 Codex",)"
            R"("cliStatus":"codexCliMissing","cliVersion":null})");
  EXPECT_EQ(weixin_runtime_status_to_json({true, "ready", "", "ready", "codex-cli 0.9.1"}),
            R"({"ready":true,"reason":"ready","message":"","cliStatus":"ready",)"
            R"("cliVersion":"codex-cli 0.9.1"})");
}

}  // namespace
}  // namespace wrenlow::records
