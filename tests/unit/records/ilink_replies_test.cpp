#include "records/ilink_replies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace wrenlow::records {
namespace {

using testing::read_failure;
using testing::split_position;

// An item quoting `levels` times: each level opens a `ref_msg` and a `message_item` object.
std::string quote_chain(int levels, const std::string& innermost) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += R"({"type":1,"ref_msg":{"title":"q)" + std::to_string(i) + R"(","message_item":)";
    close += "}}";
  }
  return open + innermost + close;
}

std::string updates_with_item(const std::string& item) {
  return R"({"ret":0,"msgs":[{"from_user_id":"u","item_list":[)" + item + "]}]}";
}

TEST(IlinkReplies, EmptyObjectsReadAsDefaults) {
  auto updates = weixin_updates_from_json("{}");
  ASSERT_TRUE(updates.ok()) << updates.error();
  EXPECT_EQ(*updates, WeixinUpdates{});
  auto status = weixin_qr_status_from_json("{}");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, WeixinQrStatus{});
  auto send = weixin_send_response_from_json("{}");
  ASSERT_TRUE(send.ok()) << send.error();
  EXPECT_EQ(*send, WeixinSendResponse{});
  auto usage = gateway_usage_response_from_json("{}");
  ASSERT_TRUE(usage.ok()) << usage.error();
  EXPECT_EQ(usage->monthly_remaining_calls, 0);
}

TEST(IlinkReplies, ReadsAFullLongPollReply) {
  const std::string body = R"({
    "ret": 0, "errcode": 0, "errmsg": "ok", "unknown": {"x": [null, {"y": 1.5e3}]},
    "msgs": [
      {"seq": 9, "message_id": -9223372036854775808, "from_user_id": "wx_a", "client_id": "c1",
       "create_time_ms": 1700000000000, "message_type": 1, "message_state": 2,
       "context_token": "ctx",
       "item_list": [
         {"type": 1, "text_item": {"text": "你好"}, "voice_item": null},
         {"type": 3, "voice_item": {"text": "语音转写", "duration": 3}},
         {"type": 1, "text_item": null, "ref_msg": {"title": "引用",
            "message_item": {"type": 1, "text_item": {"text": "被引用的话"}}}}
       ]},
      {"from_user_id": "wx_b"}
    ],
    "get_updates_buf": "buf==", "longpolling_timeout_ms": 18446744073709551615
  })";
  auto read = weixin_updates_from_json(body);
  ASSERT_TRUE(read.ok()) << read.error();
  const WeixinUpdates& u = *read;
  EXPECT_EQ(u.errmsg, "ok");
  EXPECT_EQ(u.get_updates_buf, "buf==");
  EXPECT_EQ(u.longpolling_timeout_ms, 18446744073709551615ull);
  ASSERT_EQ(u.msgs.size(), 2u);
  const WeixinMessage& m = u.msgs[0];
  EXPECT_EQ(m.seq, 9);
  EXPECT_EQ(m.message_id, INT64_MIN);
  EXPECT_EQ(m.from_user_id, "wx_a");
  EXPECT_EQ(m.client_id, "c1");
  EXPECT_EQ(m.create_time_ms, 1700000000000);
  EXPECT_EQ(m.message_type, 1);
  EXPECT_EQ(m.message_state, 2);
  EXPECT_EQ(m.context_token, "ctx");
  ASSERT_EQ(m.item_list.size(), 3u);
  ASSERT_TRUE(m.item_list[0].text_item.has_value());
  EXPECT_EQ(m.item_list[0].text_item->text, "你好");
  EXPECT_FALSE(m.item_list[0].voice_item.has_value());
  ASSERT_TRUE(m.item_list[1].voice_item.has_value());
  EXPECT_EQ(m.item_list[1].voice_item->text, "语音转写");
  const WeixinMessageItem& quoting = m.item_list[2];
  EXPECT_FALSE(quoting.text_item.has_value());
  ASSERT_TRUE(quoting.ref_msg.has_value());
  EXPECT_EQ(quoting.ref_msg->title, "引用");
  ASSERT_NE(quoting.ref_msg->message_item, nullptr);
  EXPECT_EQ(quoting.ref_msg->message_item->text_item->text, "被引用的话");
  EXPECT_EQ(u.msgs[1], (WeixinMessage{0, 0, "wx_b", "", 0, 0, 0, {}, ""}));
}

TEST(IlinkReplies, ReadsOtherReplies) {
  auto code = weixin_qr_code_from_json(R"({"qrcode":"","qrcode_img_content":"","extra":1})");
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, (WeixinQrCode{"", ""}));

  auto status = weixin_qr_status_from_json(
      R"({"status":"confirmed","bot_token":"secret","ilink_bot_id":"bot","baseurl":"https://b",)"
      R"("ilink_user_id":"u","redirect_host":"h"})");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, (WeixinQrStatus{"confirmed", "secret", "bot", "https://b", "u", "h"}));

  auto no_token = weixin_qr_status_from_json(R"({"status":"wait"})");
  ASSERT_TRUE(no_token.ok()) << no_token.error();
  EXPECT_EQ(no_token->bot_token, "");

  auto send = weixin_send_response_from_json(R"({"ret":-1,"errcode":-14,"errmsg":"session timeout"})");
  ASSERT_TRUE(send.ok()) << send.error();
  EXPECT_EQ(*send, (WeixinSendResponse{-1, -14, "session timeout"}));

  for (auto [body, calls] : {std::pair{R"({"monthly_remaining_calls":-3})", -3},
                             std::pair{R"({"plan":"pro","monthly_remaining_calls":12,"used":[1]})", 12},
                             std::pair{R"({"plan":"pro"})", 0}}) {
    SCOPED_TRACE(body);
    auto usage = gateway_usage_response_from_json(body);
    ASSERT_TRUE(usage.ok()) << usage.error();
    EXPECT_EQ(usage->monthly_remaining_calls, calls);
  }
}

TEST(IlinkReplies, ArrayForms) {
  auto updates = weixin_updates_from_json(R"([0,0,"",[],"",0])");
  ASSERT_TRUE(updates.ok()) << updates.error();
  EXPECT_EQ(*updates, WeixinUpdates{});
  auto short_updates = weixin_updates_from_json(R"([1,2])");
  ASSERT_TRUE(short_updates.ok()) << short_updates.error();
  EXPECT_EQ(*short_updates, (WeixinUpdates{1, 2, "", {}, "", 0}));
  EXPECT_EQ(read_failure(weixin_updates_from_json(R"([0,0,"",[],"",0,7])")), "trailing characters");
  EXPECT_EQ(read_failure(weixin_qr_code_from_json(R"(["only"])")),
            "invalid length 1, expected struct WeixinQrCode with 2 elements");
  auto code = weixin_qr_code_from_json(R"(["id","content"])");
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, (WeixinQrCode{"id", "content"}));
}

// An item or a quote in the array form may also end before its nested records: they read as none,
// from the reply's text and from a value tree alike.
TEST(IlinkReplies, ShortArrayFormsOfItemsAndQuotesTakeNone) {
  WeixinMessageItem voice{3, std::nullopt, WeixinVoiceItem{"v"}, std::nullopt};
  WeixinReferenceMessage quote;
  quote.title = "t";
  WeixinMessageItem quoting{1, std::nullopt, std::nullopt, quote};
  const std::pair<std::string, WeixinMessageItem> items[] = {
      {"[]", WeixinMessageItem{}},
      {"[1]", WeixinMessageItem{1, std::nullopt, std::nullopt, std::nullopt}},
      {R"([1,{"text":"hi"}])", WeixinMessageItem{1, WeixinTextItem{"hi"}, std::nullopt, std::nullopt}},
      {R"([3,null,["v"]])", voice},
      {R"([1,null,null,["t"]])", quoting},
  };
  for (const auto& [text, expected] : items) {
    SCOPED_TRACE(text);
    auto from_reply = weixin_updates_from_json(updates_with_item(text));
    ASSERT_TRUE(from_reply.ok()) << from_reply.error();
    EXPECT_EQ(from_reply->msgs.at(0).item_list.at(0), expected);
    auto tree = json::parse(text);
    ASSERT_TRUE(tree.ok()) << tree.error();
    auto from_tree = json::from_value<WeixinMessageItem>(tree.value());
    ASSERT_TRUE(from_tree.ok()) << from_tree.error();
    EXPECT_EQ(*from_tree, expected);
  }
  auto short_quote = json::from_json<WeixinReferenceMessage>(std::string_view(R"(["t"])"));
  ASSERT_TRUE(short_quote.ok()) << short_quote.error();
  EXPECT_EQ(*short_quote, quote);
  EXPECT_EQ(read_failure(json::from_json<WeixinMessageItem>(std::string_view("[1,null,null,null,null]"))),
            "trailing characters");
}

TEST(IlinkReplies, RefusesBadReplies) {
  struct Case {
    const char* reader;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"qr_code", "{}", "missing field `qrcode`"},
      {"qr_code", R"({"qrcode":"x"})", "missing field `qrcode_img_content`"},
      {"qr_code", R"({"qrcode_img_content":"x"})", "missing field `qrcode`"},
      {"qr_code", R"({"qrcode":null,"qrcode_img_content":"x"})", "invalid type: null, expected a string"},
      {"qr_status", R"({"bot_token":null})", "invalid type: null, expected a string"},
      {"qr_status", R"({"status":"a","status":"b"})", "duplicate field `status`"},
      {"updates", R"({"msgs":null})", "invalid type: null, expected a sequence"},
      {"updates", R"({"msgs":{}})", "invalid type: map, expected a sequence"},
      {"updates", R"({"msgs":[7]})", "invalid type: integer `7`, expected struct WeixinMessage"},
      {"updates", R"({"msgs":[{}, {"item_list":[{"text_item":"hi"}]}]})",
       R"(invalid type: string "hi", expected struct WeixinTextItem)"},
      {"updates", R"({"msgs":[{"item_list":[{"ref_msg":"quote"}]}]})",
       R"(invalid type: string "quote", expected struct WeixinReferenceMessage)"},
      {"updates", R"({"msgs":[{"item_list":[{"ref_msg":{"message_item":true}}]}]})",
       "invalid type: boolean `true`, expected struct WeixinMessageItem"},
      {"updates", R"({"ret":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {"updates", R"({"ret":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {"updates", R"({"errcode":"0"})", R"(invalid type: string "0", expected i64)"},
      {"updates", R"({"longpolling_timeout_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {"updates", R"({"msgs":[{"seq":1e3}]})", "invalid type: floating point `1000.0`, expected i64"},
      {"updates", R"({"msgs":[{"item_list":[{"type":9223372036854775808}]}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"updates", R"({"unknown":[1,}]})", "expected value"},
      {"updates", R"({"unknown":{"a":1 "b":2}})", "expected `,` or `}`"},
      {"updates", "[]x", "trailing characters"},
      {"updates", "", "EOF while parsing a value"},
      {"send", R"("ok")", R"(invalid type: string "ok", expected struct WeixinSendResponse)"},
      {"usage", R"({"monthly_remaining_calls":null})", "invalid type: null, expected i64"},
      {"usage", R"({"monthly_remaining_calls":"12"})", R"(invalid type: string "12", expected i64)"},
      {"usage", "[]garbage", "trailing characters"},
      {"usage", "<html>", "expected value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " " + c.body);
    const std::string reader = c.reader;
    std::string message;
    if (reader == "qr_code")
      message = read_failure(weixin_qr_code_from_json(c.body));
    else if (reader == "qr_status")
      message = read_failure(weixin_qr_status_from_json(c.body));
    else if (reader == "updates")
      message = read_failure(weixin_updates_from_json(c.body));
    else if (reader == "send")
      message = read_failure(weixin_send_response_from_json(c.body));
    else
      message = read_failure(gateway_usage_response_from_json(c.body));
    EXPECT_EQ(message, c.message);
  }
}

TEST(IlinkReplies, QuoteOfAQuoteOfAQuote) {
  auto read =
      weixin_updates_from_json(updates_with_item(quote_chain(3, R"({"type":1,"text_item":{"text":"origin"}})")));
  ASSERT_TRUE(read.ok()) << read.error();
  const WeixinMessageItem* item = &read->msgs.at(0).item_list.at(0);
  for (int level = 0; level < 3; ++level) {
    ASSERT_TRUE(item->ref_msg.has_value()) << level;
    EXPECT_EQ(item->ref_msg->title, "q" + std::to_string(level));
    ASSERT_NE(item->ref_msg->message_item, nullptr);
    item = item->ref_msg->message_item.get();
  }
  EXPECT_FALSE(item->ref_msg.has_value());
  EXPECT_EQ(item->text_item->text, "origin");

  // Copies are deep: the copy stays whole when the original goes.
  WeixinUpdates copy = [&] {
    WeixinUpdates original = std::move(read).value();
    return WeixinUpdates(original);
  }();
  EXPECT_EQ(copy.msgs[0].item_list[0].ref_msg->message_item->ref_msg->message_item->ref_msg->title, "q2");
}

TEST(IlinkReplies, NestingLimitCountsEveryLevel) {
  // reply, msgs, message, item_list, then 1 + 2 per quote level: 61 levels open 127 at most.
  auto at_limit = weixin_updates_from_json(updates_with_item(quote_chain(61, R"({"type":1})")));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  auto one_more =
      weixin_updates_from_json(updates_with_item(quote_chain(61, R"({"type":1,"text_item":{"text":"x"}})")));
  ASSERT_FALSE(one_more.ok());
  EXPECT_EQ(split_position(one_more.error()).message, "recursion limit exceeded");
}

TEST(IlinkReplies, HostileDepthIsAnErrorNotACrash) {
  // Far beyond any stack: a known member recursing through quotes fails at the limit, an unknown
  // member of the same depth is skipped.
  const int levels = 200000;
  auto deep_quotes = weixin_updates_from_json(updates_with_item(quote_chain(levels, "{}")));
  ASSERT_FALSE(deep_quotes.ok());
  EXPECT_EQ(split_position(deep_quotes.error()).message, "recursion limit exceeded");

  const std::string deep_unknown = R"({"ret":5,"trace":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  auto skipped = weixin_updates_from_json(deep_unknown);
  ASSERT_TRUE(skipped.ok()) << skipped.error();
  EXPECT_EQ(skipped->ret, 5);
}

TEST(IlinkReplies, ReadsManyMessagesAndItemsWhole) {
  std::string items;
  for (int i = 0; i < 2000; ++i) items += (i ? "," : "") + std::string(R"({"type":1,"text_item":{"text":"t"}})");
  std::string msgs;
  for (int i = 0; i < 2000; ++i) msgs += std::string(i ? "," : "") + R"({"seq":)" + std::to_string(i) + "}";
  auto many_items = weixin_updates_from_json(R"({"msgs":[{"item_list":[)" + items + "]}]}");
  ASSERT_TRUE(many_items.ok()) << many_items.error();
  EXPECT_EQ(many_items->msgs.at(0).item_list.size(), 2000u);
  auto many_msgs = weixin_updates_from_json(R"({"msgs":[)" + msgs + "]}");
  ASSERT_TRUE(many_msgs.ok()) << many_msgs.error();
  ASSERT_EQ(many_msgs->msgs.size(), 2000u);
  EXPECT_EQ(many_msgs->msgs.back().seq, 1999);
}

}  // namespace
}  // namespace wrenlow::records
