// Golden bytes of the writer, compact and pretty, into strings and into streams.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"
#include "records/config_journal.h"
#include "records/login_session.h"
#include "records/weixin_connect.h"
#include "records/worker_control.h"
#include "sample_records.h"
#include "support/test_system.h"

namespace wrenlow::json {
namespace {

TEST(Writer, SettingsFilePrettyAndWorkerInputCompact) {
  sample::WeixinConnectSettings s;
  s.enabled = true;
  s.token = "tok";
  s.codexGatewayBaseUrl = "https://gw.invalid/v1";
  EXPECT_EQ(to_json(s, Style::Pretty),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"baseUrl\": \"https://ilink.invalid\",\n"
            "  \"token\": \"tok\",\n"
            "  \"accountId\": \"\",\n"
            "  \"routeTag\": \"\",\n"
            "  \"workDir\": \"\",\n"
            "  \"model\": \"gpt-6-moss\",\n"
            "  \"sandbox\": \"danger-full-access\",\n"
            "  \"codexPath\": \"\",\n"
            "  \"codexApiKey\": \"\",\n"
            "  \"codexGatewayBaseUrl\": \"https://gw.invalid/v1\"\n"
            "}");
  EXPECT_EQ(to_json(s),
            R"({"enabled":true,"baseUrl":"https://ilink.invalid","token":"tok","accountId":"","routeTag":"",)"
            R"("workDir":"","model":"gpt-6-moss","sandbox":"danger-full-access","codexPath":"","codexApiKey":"",)"
            R"("codexGatewayBaseUrl":"https://gw.invalid/v1"})");
}

TEST(Writer, NoneIsNullExceptWhereLeftOut) {
  EXPECT_EQ(to_json(records::CodexAccountStatus{"none", false, std::nullopt}),
            R"({"mode":"none","ownLogin":false,"ownAccountName":null})");
  EXPECT_EQ(to_json(records::CodexAccountStatus{"none", false, std::nullopt}, Style::Pretty),
            "{\n  \"mode\": \"none\",\n  \"ownLogin\": false,\n  \"ownAccountName\": null\n}");
  records::PersistedSessionRecord r{{"u", "d", "t", "x", std::nullopt}, 0};
  EXPECT_EQ(to_json(r),
            R"({"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"},"lastUsedAt":0})");
  r.session.accountEmail = "a@b";
  r.lastUsedAt = 18446744073709551615u;
  EXPECT_EQ(
      to_json(r),
      R"({"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x","accountEmail":"a@b"},"lastUsedAt":18446744073709551615})");
}

TEST(Writer, StatusTextAsRawUtf8) {
  EXPECT_EQ(to_json(records::WeixinConnectStatus{"stopped", "微信连接未启动。", true, "", false, "", 0, 0}),
            R"({"state":"stopped","message":"微信连接未启动。","canStart":true,"accountId":"","hasToken":false,)"
            R"("lastPeerId":"","lastMessageAtMs":0,"processedMessages":0})");
}

TEST(Writer, StringEscapes) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  static const Case cases[] = {
      {"say \"hi\"\t\x01中文", R"("say \"hi\"\t\u0001中文")"},
      {"back\\slash /solidus \x7F", R"("back\\slash /solidus )"
                                    "\x7F"
                                    R"(")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string_view("\x00\x1f\x0b", 3), R"("\u0000\u001f\u000b")"},
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(std::string(c.text)), c.json) << c.text;
}

TEST(Writer, MapsInAscendingByteOrder) {
  records::ConnectState st;
  st.threadIds = {{"b", "1"}, {"a", "2"}, {"B", "3"}, {"\xE4\xB8\xAD", "4"}};
  st.processedMessageKeys = {"new", "old"};
  EXPECT_EQ(
      to_json(st),
      R"({"getUpdatesBuf":"","threadIds":{"B":"3","a":"2","b":"1","中":"4"},"contextTokens":{},"processedMessageKeys":["new","old"]})");
  Value v = Value::object();
  v.set("b", 1);
  v.set("a", 2);
  v.set("B", 3);
  EXPECT_EQ(to_json(v), R"({"B":3,"a":2,"b":1})");
}

TEST(Writer, PrettyNestingAndEmptyContainers) {
  records::OriginalAccount a;
  a.model = "m";
  Value key = Value::object();
  key.set("list", Value::array());
  key.set("obj", Value::object());
  key.set("nested", Value::array()).push_back(Value(true));
  key.get("nested")->push_back(Value::object()).set("k", nullptr);
  a.zavazu_api_key = key;
  EXPECT_EQ(to_json(a, Style::Pretty),
            "{\n"
            "  \"model\": \"m\",\n"
            "  \"model_provider\": null,\n"
            "  \"zavazu_api_key\": {\n"
            "    \"list\": [],\n"
            "    \"nested\": [\n"
            "      true,\n"
            "      {\n"
            "        \"k\": null\n"
            "      }\n"
            "    ],\n"
            "    \"obj\": {}\n"
            "  }\n"
            "}");
}

TEST(Writer, PathsAndTuples) {
  sample::Pending p;
  p.from = "a";
  p.to = "b";
  p.files.emplace_back("t", path_from_utf8("C:\\Users\\用户\\s.jsonl"), "tmp dir/x", -1);
  p.offsets.push_back({"t", {{5, std::nullopt, 9}}, {}});
  auto text = try_to_json(p);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text.value(),
            R"({"from":"a","to":"b","files":[["t","C:\\Users\\用户\\s.jsonl","tmp dir/x",-1]],)"
            R"("offsets":[{"id":"t","turns":[[5,null,9]],"projections":[]}],"headers":[],"temporary_backups":null})");
  auto back = from_json<sample::Pending>(text.value());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::get<1>(back->files[0]), path_from_utf8("C:\\Users\\用户\\s.jsonl"));

  p.temporary_backups = wrenlow_test::path_without_utf8("bad", "name");
  auto bad = try_to_json(p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(Writer, FloatsOfValueTrees) {
  struct Case {
    double v;
    std::string_view json;
  };
  static const Case cases[] = {
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e300, "1e300"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-2.5e20, "-2.5e20"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {INFINITY, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_json(Value(c.v)), c.json);
    if (std::isfinite(c.v)) {
      auto back = parse(c.json);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->as_f64(), c.v) << c.json;
      EXPECT_TRUE(back->as_number()->is_floating()) << c.json;
    }
  }
}

// Collects what it is handed, and fails from a given piece on.
class RecordingSink : public Sink {
 public:
  explicit RecordingSink(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
  Status<> write(std::string_view bytes) override {
    if (pieces.size() == fail_at_) return err("Broken pipe (os error 32)");
    pieces.emplace_back(bytes);
    return Ok{};
  }
  std::vector<std::string> pieces;

 private:
  std::size_t fail_at_;
};

TEST(Writer, StreamsPieceByPieceAndReportsTheStreamsError) {
  records::ConnectState big;
  for (int i = 0; i < 2000; ++i) big.processedMessageKeys.push_back("key-" + std::to_string(i));
  RecordingSink sink;
  ASSERT_TRUE(write_json(sink, big));
  EXPECT_GT(sink.pieces.size(), 3u);
  std::string joined;
  for (const auto& p : sink.pieces) joined += p;
  EXPECT_EQ(joined, to_json(big));

  RecordingSink small;
  ASSERT_TRUE(write_json(small, sample::WeixinConnectSettings{}));
  ASSERT_EQ(small.pieces.size(), 1u);
  EXPECT_EQ(small.pieces[0], to_json(sample::WeixinConnectSettings{}));

  RecordingSink broken(1);
  auto st = write_json(broken, big);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Broken pipe (os error 32)");
  EXPECT_EQ(broken.pieces.size(), 1u);
}

TEST(Writer, MemberOfAnEnclosingObject) {
  records::Response r;
  r.status.state = "running";
  r.account_matches = true;
  std::string line;
  Writer w(line);
  w.begin_object();
  write_member(w, "status", r.status);
  write_member(w, "account_matches", r.account_matches);
  w.end_object();
  ASSERT_TRUE(w.finish());
  EXPECT_EQ(line, to_json(r));

  std::string pretty;
  Writer p(pretty, Style::Pretty);
  p.begin_object();
  p.key("first");
  p.boolean(false);
  write_member(p, "status", records::CodexAccountStatus{"own", true, "me@x"});
  p.end_object();
  EXPECT_EQ(pretty,
            "{\n  \"first\": false,\n  \"status\": {\n    \"mode\": \"own\",\n    \"ownLogin\": true,\n"
            "    \"ownAccountName\": \"me@x\"\n  }\n}");
}

}  // namespace
}  // namespace wrenlow::json
