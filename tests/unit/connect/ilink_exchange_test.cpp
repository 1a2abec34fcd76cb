// The four iLink exchanges against the fake iLink server over HTTPS: exact headers and bodies,
// timing, caps, refusals, and stops that abandon a request.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "connect/mod/bridge_waits.h"
#include "connect/weixin/ilink_client.h"
#include "fakes/ilink/fake_ilink.h"
#include "fakes/ilink/fake_ilink_route.h"
#include "support/temp_folder.h"

namespace wrenlow::connect {
namespace {

using namespace std::chrono_literals;
using wrenlow_test::FakeIlink;
using Reply = FakeIlink::Reply;

constexpr const char* kPoll = "/ilink/bot/getupdates";
constexpr const char* kSend = "/ilink/bot/sendmessage";

struct IlinkExchange : ::testing::Test {
  testing::TempFolder dir;
  wrenlow_test::ThrowawayCa ca{dir.path(), {FakeIlink::kHost}};
  FakeIlink fake{ca};

  WeixinApiClient client(std::string route_tag = "", std::string token = FakeIlink::kToken) {
    auto built = build_weixin_http_client(fake.base_url() + "/", token, route_tag,
                                          wrenlow_test::fake_ilink_route(fake.port(), ca.ca_file()));
    EXPECT_TRUE(built.ok()) << built.error().full_text();
    return *built;
  }
  static std::vector<std::string> names(const FakeIlink::Request& request) {
    std::vector<std::string> out;
    for (const auto& header : request.headers) out.push_back(header.first);
    return out;
  }
};

PollUpdates expect_updates(const PollOutcome& outcome) {
  if (const auto* failed = std::get_if<PollFailed>(&outcome)) ADD_FAILURE() << failed->error.full_text();
  EXPECT_TRUE(std::holds_alternative<PollUpdates>(outcome));
  return std::holds_alternative<PollUpdates>(outcome) ? std::get<PollUpdates>(outcome) : PollUpdates{};
}

std::string expect_failed(const PollOutcome& outcome) {
  EXPECT_TRUE(std::holds_alternative<PollFailed>(outcome));
  return std::holds_alternative<PollFailed>(outcome) ? std::get<PollFailed>(outcome).error.full_text() : "";
}

TEST_F(IlinkExchange, LongPollSendsExactHeadersAndBodyAndReturnsTheMessages) {
  StopFlag stop;
  fake.queue_message(
      R"({"from_user_id":"peer-1","context_token":"ctx","item_list":[{"type":1,"text_item":{"text":"hi"}}]})");
  const PollUpdates got = expect_updates(poll_weixin_updates(client("route-7"), "cursor-0", 35'000, stop));
  ASSERT_EQ(got.updates.msgs.size(), 1u);
  EXPECT_EQ(got.updates.msgs[0].from_user_id, "peer-1");
  EXPECT_EQ(got.updates.get_updates_buf, "cursor-1");

  const auto requests = fake.requests(kPoll);
  ASSERT_EQ(requests.size(), 1u);
  const FakeIlink::Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, R"({"base_info":{"channel_version":"2.1.3"},"get_updates_buf":"cursor-0"})");
  EXPECT_EQ(names(r),
            (std::vector<std::string>{"host", "content-type", "ilink-app-id", "ilink-app-clientversion", "skroutetag",
                                      "authorizationtype", "authorization", "x-wechat-uin", "content-length"}));
  EXPECT_EQ(r.header("skroutetag"), "route-7");
  EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + FakeIlink::kToken);

  // Without a route tag there is no skroutetag header; every poll draws its own uin.
  fake.set_poll_hold(50ms);
  expect_updates(poll_weixin_updates(client(), "cursor-1", 1'000, stop));
  const auto later = fake.requests(kPoll);
  EXPECT_FALSE(later.back().header("skroutetag").has_value());
  EXPECT_NE(later.back().header("x-wechat-uin"), r.header("x-wechat-uin"));
}

TEST_F(IlinkExchange, APollWhoseHeadNeverComesTimesOutAsEmptyUpdatesWithTheSameCursor) {
  StopFlag stop;
  WeixinApiClient c = client();
  c.poll_deadline_margin = 0ms;  // the deadline is the clamped timeout alone: 1,000 ms for 0
  fake.script(kPoll, {Reply{.never = true}});
  const auto started = std::chrono::steady_clock::now();
  const PollUpdates got = expect_updates(poll_weixin_updates(c, "keep-me", 0, stop));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(got.updates, (records::WeixinUpdates{0, 0, "", {}, "keep-me", 1000}));
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 3s);

  // A deadline that passes while the body is being read is a read failure.
  fake.script(kPoll, {Reply{.body = std::string(R"({"ret":0,"errmsg":")") + std::string(4000, 'x') + "\"}",
                            .chunk_size = 1000,
                            .chunk_interval = 400ms}});
  EXPECT_EQ(expect_failed(poll_weixin_updates(c, "c", 0, stop)).rfind("读取微信长轮询失败: ", 0), 0u);
}

TEST_F(IlinkExchange, RefusedOversizedAndFailedPollsGiveTheirTexts) {
  StopFlag stop;
  const WeixinApiClient c = client();
  const std::string head = R"({"ret":0,"errmsg":")";
  const std::string exact = head + std::string(8388608 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 8388608u);
  fake.script(kPoll,
              {Reply{.body = exact}, Reply{.body = exact + " "}, Reply{.status = 502, .body = "bad"}, Reply{.body = ""},
               Reply{.body = R"({"msgs":[)" +
                             [] {
                               std::string m = "{}";
                               for (int i = 1; i < 513; ++i) m += ",{}";
                               return m;
                             }() +
                             "]}"},
               Reply{.body = R"({"get_updates_buf":")" + std::string(262145, 'c') + "\"}"},
               Reply{.body = R"({"get_updates_buf":")" + std::string(262144, 'c') + "\"}"}});
  expect_updates(poll_weixin_updates(c, "", 1'000, stop));
  EXPECT_EQ(expect_failed(poll_weixin_updates(c, "", 1'000, stop)), "微信长轮询超过大小限制");
  EXPECT_EQ(expect_failed(poll_weixin_updates(c, "", 1'000, stop)), "微信长轮询请求失败：HTTP 502 Bad Gateway");
  EXPECT_EQ(expect_failed(poll_weixin_updates(c, "", 1'000, stop)).rfind("微信长轮询响应格式无效: ", 0), 0u);
  EXPECT_EQ(expect_failed(poll_weixin_updates(c, "", 1'000, stop)), "微信长轮询响应字段过大");
  EXPECT_EQ(expect_failed(poll_weixin_updates(c, "", 1'000, stop)), "微信长轮询响应字段过大");
  EXPECT_EQ(expect_updates(poll_weixin_updates(c, "", 1'000, stop)).updates.get_updates_buf.size(), 262144u);

  fake.set_poll_refusal(0, -14, "session timeout");
  const std::string refused = expect_failed(poll_weixin_updates(c, "", 1'000, stop));
  EXPECT_EQ(refused, "微信长轮询被拒绝：ret=0 errcode=-14 session timeout");
  EXPECT_NE(refused.find("errcode=-14"), std::string::npos);
  // Only the code itself marks an expired login, not a text that merely looks like it.
  const struct {
    std::int64_t ret;
    std::int64_t errcode;
    const char* errmsg;
    FailureKind kind;
  } refusals[] = {
      {0, -14, "session timeout", FailureKind::kSessionExpired},
      {0, -140, "other", FailureKind::kOther},
      {1, 0, "errcode=-14", FailureKind::kOther},
  };
  for (const auto& r : refusals) {
    fake.set_poll_refusal(r.ret, r.errcode, r.errmsg);
    const PollOutcome outcome = poll_weixin_updates(c, "", 1'000, stop);
    ASSERT_TRUE(std::holds_alternative<PollFailed>(outcome)) << r.errcode;
    EXPECT_EQ(std::get<PollFailed>(outcome).error.kind(), r.kind) << r.errcode << " " << r.errmsg;
  }

  // Nothing listens on the route's port any more: a request failure, not a timeout.
  auto unreachable = build_weixin_http_client("https://" + std::string(FakeIlink::kHost) + ":1", FakeIlink::kToken, "",
                                              wrenlow_test::fake_ilink_route(1, ca.ca_file()));
  EXPECT_EQ(expect_failed(poll_weixin_updates(*unreachable, "", 1'000, stop)).rfind("微信长轮询请求失败: ", 0), 0u);
}

TEST_F(IlinkExchange, AStopAbandonsAHeldPollWithinTheCadence) {
  StopFlag stop;
  fake.set_poll_hold(30s);
  const WeixinApiClient c = client();
  std::chrono::steady_clock::time_point stopped_at;
  auto polling = std::async(std::launch::async, [&] { return poll_weixin_updates(c, "", 35'000, stop); });
  fake.wait_for_requests(kPoll, 1);
  std::this_thread::sleep_for(150ms);
  stopped_at = std::chrono::steady_clock::now();
  stop.request();
  const PollOutcome outcome = polling.get();
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_TRUE(std::holds_alternative<PollStopped>(outcome));
  EXPECT_LT(took, 100ms + 100ms);

  // Set before the poll: stopped on the first look.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::holds_alternative<PollStopped>(poll_weixin_updates(c, "", 35'000, stop)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
}

TEST_F(IlinkExchange, LongRepliesGoOutInChunksWithAPauseAndEachItsOwnClientId) {
  std::string text;
  for (int i = 0; i < 3801; ++i) text += "字";
  auto sent = send_weixin_reply(client(), "peer-1", text, " ctx ");
  ASSERT_TRUE(sent.ok()) << sent.error().full_text();
  const auto requests = fake.requests(kSend);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(requests[1].arrived - requests[0].arrived, 100ms);
  std::vector<std::string> ids;
  for (const auto& r : requests) {
    const std::string& body = r.body;
    const auto id_at = body.find("\"client_id\":\"") + 13;
    ids.push_back(body.substr(id_at, 36));
    EXPECT_NE(body.find(R"("context_token":" ctx ","from_user_id":"")"), std::string::npos) << "sent untrimmed";
    EXPECT_NE(body.find(R"("to_user_id":"peer-1")"), std::string::npos);
    EXPECT_EQ(names(r),
              (std::vector<std::string>{"host", "content-type", "ilink-app-id", "ilink-app-clientversion",
                                        "authorizationtype", "authorization", "x-wechat-uin", "content-length"}));
  }
  EXPECT_NE(requests[0].body.find(std::string(R"("text":")") + std::string(text.data(), 3800 * 3) + "\""),
            std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("text":"字")"), std::string::npos);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(requests[0].body, sendmessage_body(ids[0], " ctx ", "peer-1", std::string(text.data(), 3800 * 3)));
  EXPECT_NE(requests[0].header("x-wechat-uin"), requests[1].header("x-wechat-uin"));
}

TEST_F(IlinkExchange, ReplyBodiesAndFailuresAreJudgedPerChunk) {
  const WeixinApiClient c = client();
  EXPECT_TRUE(send_weixin_reply(c, "p", "", "ctx").ok());
  EXPECT_EQ(send_weixin_reply(c, "p", "hello", "  ").error().plain_text(), "微信回复缺少 context_token");
  EXPECT_TRUE(fake.requests(kSend).empty()) << "nothing sent for an empty text or a blank token";

  struct Case {
    Reply reply;
    std::string result;  // "" for accepted
  };
  const Case cases[] = {
      {Reply{.body = ""}, ""},
      {Reply{.body = "\r\n"}, ""},
      {Reply{.body = "{}"}, ""},
      {Reply{.body = R"({"ret":-2})"}, "发送微信回复被拒绝：ret=-2 errcode=0 "},
      {Reply{.body = R"({"errcode":-14,"errmsg":"expired"})"}, "发送微信回复被拒绝：ret=0 errcode=-14 expired"},
      {Reply{.body = "not json"}, "微信发送响应格式无效"},
      {Reply{.status = 500, .body = "{}"}, "发送微信回复失败：HTTP 500 Internal Server Error"},
      {Reply{.body = std::string(1048577, ' ')}, "微信发送响应超过大小限制"},
  };
  for (const Case& c2 : cases) {
    fake.script(kSend, {c2.reply});
    auto sent = send_weixin_reply(c, "p", "hello", "ctx");
    EXPECT_EQ(sent.ok() ? "" : sent.error().plain_text(), c2.result) << c2.reply.body.substr(0, 40);
  }

  // The second of three chunks fails: the first stays delivered, the third is never sent.
  const std::size_t before = fake.requests(kSend).size();
  fake.script(kSend, {Reply{.body = "{}"}, Reply{.status = 502, .body = ""}});
  std::string three_chunks;
  for (int i = 0; i < 3800 * 2 + 5; ++i) three_chunks += 'a';
  auto failed = send_weixin_reply(c, "p", three_chunks, "ctx");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().plain_text(), "发送微信回复失败：HTTP 502 Bad Gateway");
  EXPECT_EQ(fake.requests(kSend).size(), before + 2);
}

TEST_F(IlinkExchange, AStopAbandonsAReplyInFlight) {
  StopFlag stop;
  const WeixinApiClient c = client();
  fake.script(kSend, {Reply{.body = "{}", .delay = 10s}});
  std::chrono::steady_clock::time_point stopped_at;
  auto sending = std::async(std::launch::async, [&] {
    return send_reply_until_stopped(WeixinReply{&c, "p", "hello", "ctx"}, stop);
  });
  fake.wait_for_requests(kSend, 1);
  std::this_thread::sleep_for(120ms);
  stopped_at = std::chrono::steady_clock::now();
  stop.request();
  const SendReplyOutcome outcome = sending.get();
  EXPECT_TRUE(std::holds_alternative<ReplyStopped>(outcome));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 100ms + 100ms);

  // Without a stop the send's own result comes back, a refusal included.
  StopFlag clear;
  fake.script(kSend, {Reply{.body = R"({"ret":3})"}});
  const SendReplyOutcome refused = send_reply_until_stopped(WeixinReply{&c, "p", "x", "ctx"}, clear);
  ASSERT_TRUE(std::holds_alternative<ReplySent>(refused));
  EXPECT_EQ(std::get<ReplySent>(refused).result.error().plain_text(), "发送微信回复被拒绝：ret=3 errcode=0 ");
}

TEST_F(IlinkExchange, QrCodeAndItsStatusFollowTheScript) {
  const WeixinApiClient c = client("tag", "");
  auto code = fetch_bot_qrcode(c);
  ASSERT_TRUE(code.ok()) << code.error().full_text();
  EXPECT_EQ(code->qrcode, "qr-1");
  const auto asked = fake.requests("/ilink/bot/get_bot_qrcode");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].query, "bot_type=3");
  EXPECT_EQ(names(asked[0]), (std::vector<std::string>{"host", "content-type", "ilink-app-id",
                                                       "ilink-app-clientversion", "skroutetag"}));

  const std::string status_path = "/ilink/bot/get_qrcode_status";
  fake.script(status_path, {FakeIlink::qr_status("wait"),
                            FakeIlink::qr_status("scaned_but_redirect", R"("redirect_host":"ilink2.example.com")"),
                            FakeIlink::qr_status("confirmed", R"("bot_token":"tok","ilink_bot_id":"bot@im",)"
                                                              R"("baseurl":"https://ilink2.example.com")"),
                            FakeIlink::qr_status("expired"),
                            FakeIlink::qr_status("confirmed", R"("ilink_bot_id":")" + std::string(513, 'b') + "\""),
                            Reply{.status = 404, .body = "{}"}, Reply{.body = "{\"status\":1}"}});
  EXPECT_EQ(fetch_qrcode_status(c, "a b&c/é")->status, "wait");
  EXPECT_EQ(fake.requests(status_path)[0].query, "qrcode=a+b%26c%2F%C3%A9");
  EXPECT_EQ(fetch_qrcode_status(c, "q")->redirect_host, "ilink2.example.com");
  auto confirmed = fetch_qrcode_status(c, "q");
  EXPECT_EQ(confirmed->bot_token, "tok");
  EXPECT_EQ(confirmed->ilink_bot_id, "bot@im");
  EXPECT_EQ(fetch_qrcode_status(c, "q")->status, "expired");
  EXPECT_EQ(fetch_qrcode_status(c, "q").error().plain_text(), "微信扫码状态响应字段过大");
  EXPECT_EQ(fetch_qrcode_status(c, "q").error().plain_text(), "查询微信扫码状态失败：HTTP 404 Not Found");
  EXPECT_EQ(fetch_qrcode_status(c, "q").error().plain_text(), "微信扫码状态响应格式无效");

  const std::string qr_path = "/ilink/bot/get_bot_qrcode";
  fake.script(qr_path, {Reply{.body = R"({"qrcode":" ","qrcode_img_content":"x"})"}, Reply{.body = R"({"qrcode":"q"})"},
                        Reply{.body = R"({"qrcode":"q","qrcode_img_content":")" + std::string(16385, 'i') + "\"}"},
                        Reply{.status = 503, .body = ""}});
  EXPECT_EQ(fetch_bot_qrcode(c).error().plain_text(), "微信二维码响应缺少必要字段");
  EXPECT_EQ(fetch_bot_qrcode(c).error().plain_text(), "微信二维码响应格式无效");
  EXPECT_EQ(fetch_bot_qrcode(c).error().plain_text(), "微信二维码响应字段过大");
  EXPECT_EQ(fetch_bot_qrcode(c).error().plain_text(), "获取微信登录二维码失败：HTTP 503 Service Unavailable");
}

TEST_F(IlinkExchange, AQrStatusThatTimesOutIsAWaitButAQrCodeThatTimesOutFails) {
  WeixinApiClient c = client("", "");
  c.qr_deadline = 300ms;
  fake.script("/ilink/bot/get_qrcode_status", {Reply{.never = true}});
  auto waiting = fetch_qrcode_status(c, "q");
  ASSERT_TRUE(waiting.ok()) << waiting.error().full_text();
  records::WeixinQrStatus expected;
  expected.status = "wait";
  EXPECT_EQ(*waiting, expected);

  fake.script("/ilink/bot/get_bot_qrcode", {Reply{.never = true}});
  auto code = fetch_bot_qrcode(c);
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().plain_text(), "获取微信登录二维码失败");
  EXPECT_EQ(code.error().messages().size(), 2u) << "the library's timeout is the cause";
}

TEST_F(IlinkExchange, RedirectsAreNotFollowed) {
  // The place it points to would accept the reply: following it would turn the 302 into a success.
  fake.script(kSend, {Reply{.status = 302, .body = "", .location = fake.base_url() + "/accepted"}});
  fake.script("/accepted", {Reply{.body = "{}"}});
  EXPECT_EQ(send_weixin_reply(client(), "p", "x", "ctx").error().plain_text(), "发送微信回复失败：HTTP 302 Found");
  EXPECT_TRUE(fake.requests("/accepted").empty());
}

}  // namespace
}  // namespace wrenlow::connect
