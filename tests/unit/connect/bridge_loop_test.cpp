// The bridge loop against the fake iLink server and the scripted app-server: the message rules in
// their order, the replies, the state file after each batch, the statuses, an expired session
// and a stop during the interim reply.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "connect/connect_state.h"
#include "connect/mod/bridge.h"
#include "connect/weixin/ilink_test_route.h"
#include "connect/worker/worker_task.h"
#include "fakes/ilink/fake_ilink.h"
#include "fakes/responses_api/fake_responses_api.h"
#include "json/record.h"
#include "unit/base/temp_folder.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using wrenlow_test::FakeIlink;

constexpr const char* kSend = "/ilink/bot/sendmessage";
constexpr const char* kPoll = "/ilink/bot/getupdates";
constexpr const char* kAnswer = "scripted answer";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json text_message(std::int64_t id, const std::string& text, const std::string& peer = "peer-1") {
  return json{{"from_user_id", peer},
              {"message_id", id},
              {"create_time_ms", now_ms()},
              {"context_token", "ctx"},
              {"item_list", json::array({json{{"type", 1}, {"text_item", json{{"text", text}}}}})}};
}

struct BridgeLoop : ::testing::Test {
  testing::TempFolder dir;
  wrenlow_test::ThrowawayCa ca{dir.path(), {FakeIlink::kHost}};
  FakeIlink ilink{ca};
  wrenlow::testing::FakeResponsesApi gateway;
  fs::path app_data = dir.path() / "app";
  records::WeixinConnectSettings settings;
  StopFlag stop;
  WeixinStatusHolder status;
  BridgeTimes times;
  std::future<Status<ErrorChain>> run;

  BridgeLoop() {
    set_ilink_test_route(IlinkTestRoute{FakeIlink::kHost, ilink.port(), ca.ca_file()});
    ilink.set_poll_hold(300ms);
    gateway.set_handler([](const auto& request) -> std::optional<wrenlow::testing::FakeResponsesApi::Answer> {
      if (request.path != "/api/me/usage") return std::nullopt;
      return wrenlow::testing::FakeResponsesApi::Answer{200, "application/json", R"({"monthly_remaining_calls":9})"};
    });
    fs::create_directories(dir.path() / "work");
    settings.baseUrl = ilink.base_url();
    settings.token = FakeIlink::kToken;
    settings.accountId = "bot-1";
    settings.workDir = (dir.path() / "work").string();
    settings.codexPath = WRENLOW_FAKE_APP_SERVER;
    settings.codexApiKey = "device-key";
    settings.codexGatewayBaseUrl = gateway.base_url();
    times.retry_pause = 100ms;
    scenario(json::array({json{{"serve", kAnswer}}}));
  }
  ~BridgeLoop() override {
    stop.request();
    if (run.valid()) run.wait();
    set_ilink_test_route(std::nullopt);
  }

  void scenario(const json& steps) {
    fs::create_directories(app_data / "weixin-codex-home");
    std::ofstream(app_data / "weixin-codex-home" / "scenario.json") << steps.dump();
  }

  void start() {
    auto prepared = prepare_weixin_bridge(app_data, settings, stop, {});
    ASSERT_TRUE(prepared.ok()) << prepared.error().full_text();
    run = std::async(std::launch::async,
                     [this, connection = std::make_shared<AppServerConnection>(std::move(prepared).value())]() mutable {
                       return run_weixin_bridge(app_data, settings, stop, status, std::move(*connection), times);
                     });
    // Running, or already retrying after a first poll that failed.
    const auto up = [this] { return status.snapshot().state == "running" || status.snapshot().state == "retrying"; };
    for (int i = 0; i < 500 && !up(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(up()) << status.snapshot().state;
  }

  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : ilink.requests(kSend)) {
      out.push_back(json::parse(r.body)["msg"]["item_list"][0]["text_item"]["text"].get<std::string>());
    }
    return out;
  }
  records::ConnectState state() const {
    return read_connect_state(connect_state_path(app_data, "bot-1")).value_or(records::ConnectState{});
  }
  // Polls until `done` holds (or 10 s pass).
  template <class Done>
  bool eventually(Done done) const {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(BridgeLoop, EachMessageMeetsTheRulesInTheirOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  json malformed = text_message(1, "x", std::string(513, 'p'));
  json at_limits = text_message(2, std::string(20000, 'y'), std::string(512, 'q'));
  at_limits["context_token"] = std::string(16384, 'c');
  for (int i = 1; i < 64; ++i) at_limits["item_list"].push_back(json{{"type", 2}});
  json too_many_items = text_message(3, "x");
  for (int i = 0; i < 64; ++i) too_many_items["item_list"].push_back(json{{"type", 2}});
  json other_type = text_message(4, "x");
  other_type["message_type"] = 2;
  json blank_peer = text_message(5, "x", " \t");
  json too_old = text_message(6, "x");
  too_old["create_time_ms"] = now_ms() - 301'000;
  json image_only = text_message(7, "x");
  image_only["item_list"] = json::array({json{{"type", 2}}});
  json too_long = text_message(8, std::string(20001, 'z'));
  too_long["context_token"] = "ctx-long";
  // The length rule comes before the context token's: marked, though no reply can go out.
  json too_long_blank = text_message(11, std::string(20001, 'z'));
  too_long_blank["context_token"] = "";
  json no_context = text_message(9, "x");
  no_context["context_token"] = "  ";
  const json good = text_message(10, "hello");
  for (const json& m : {malformed, at_limits, too_many_items, other_type, blank_peer, too_old, image_only, too_long,
                        too_long_blank, no_context, good}) {
    ilink.queue_message(m.dump());
  }
  ASSERT_TRUE(eventually([&] { return state().processedMessageKeys.size() == 6; }));
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string(kThinkingReply), kAnswer, std::string(kTooLongReply),
                                              std::string(kThinkingReply), kAnswer}));
  const auto replies = ilink.requests(kSend);
  EXPECT_EQ(json::parse(replies[0].body)["msg"]["to_user_id"], std::string(512, 'q'));
  EXPECT_EQ(json::parse(replies[2].body)["msg"]["context_token"], "ctx-long");
  const records::ConnectState saved = state();
  std::vector<std::string> keys;
  for (const json* m :
       std::vector<const json*>{&at_limits, &image_only, &too_long, &too_long_blank, &no_context, &good}) {
    keys.push_back(processed_message_key(*wrenlow::json::from_json<records::WeixinMessage>(m->dump())));
  }
  EXPECT_EQ(saved.processedMessageKeys, keys);
  EXPECT_EQ(saved.contextTokens.at("peer-1"), "ctx");
  EXPECT_EQ(saved.threadIds.count("peer-1"), 1u);
  EXPECT_EQ(status.snapshot().processedMessages, 2u);
  EXPECT_EQ(status.snapshot().state, "running");
}

TEST_F(BridgeLoop, AFailedPollRetriesAndTheStatusStaysRetryingUntilAMessageIsHandled) {
  ilink.script(kPoll, {FakeIlink::Reply{.status = 500, .body = "down"}});
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(eventually([&] { return ilink.requests(kPoll).size() >= 3; }));
  EXPECT_EQ(status.snapshot().state, "retrying");
  // Every successful poll, even an empty one, rewrites the state with the cursor it got.
  EXPECT_TRUE(state().getUpdatesBuf.starts_with("cursor-"));
  ilink.queue_message(text_message(1, "hi").dump());
  ASSERT_TRUE(eventually([&] { return status.snapshot().state == "running"; }));
  EXPECT_EQ(status.snapshot().processedMessages, 1u);
}

TEST_F(BridgeLoop, AnExpiredSessionEndsTheLoopWithSuccess) {
  ASSERT_NO_FATAL_FAILURE(start());
  ilink.set_poll_refusal(0, -14, "session timeout");
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(run.get().ok());
  EXPECT_EQ(status.snapshot().state, "expired");
}

TEST_F(BridgeLoop, AStopDuringTheInterimReplyLeavesTheMessageUnmarkedAndKeepsTheCursor) {
  ilink.script(kSend, {FakeIlink::Reply{.never = true}});
  ASSERT_NO_FATAL_FAILURE(start());
  ilink.queue_message(text_message(1, "hi").dump());
  ilink.wait_for_requests(kSend, 1);
  const auto asked = std::chrono::steady_clock::now();
  stop.request();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(run.get().ok());
  EXPECT_TRUE(state().processedMessageKeys.empty());
  EXPECT_FALSE(state().getUpdatesBuf.empty());
}

TEST_F(BridgeLoop, AFailedRunRepliesWithTheFailureSecretsHidden) {
  // The turn is refused and the exec fallback fails too; its error names the device key.
  scenario(
      json::array({json{{"expect", "initialize"}}, json{{"reply", json::object()}}, json{{"expect", "thread/start"}},
                   json{{"send", R"({"id":$ID,"jsonrpc":"2.0","error":{"code":1,"message":"no thread"}})"}}}));
  std::ofstream(app_data / "weixin-codex-home" / "exec-scenario.json")
      << json::array({json{{"stderr", "bad key device-key"}}, json{{"exit", 3}}}).dump();
  ASSERT_NO_FATAL_FAILURE(start());
  ilink.queue_message(text_message(1, "hi").dump());
  ASSERT_TRUE(eventually([&] { return state().processedMessageKeys.size() == 1; }));
  const std::vector<std::string> texts = sent();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[1].starts_with("这次处理没有完成：Codex app-server 处理失败：")) << texts[1];
  EXPECT_EQ(texts[1].find("device-key"), std::string::npos);
  EXPECT_NE(texts[1].find("[已隐藏]"), std::string::npos);
  EXPECT_EQ(status.snapshot().state, "running");
  EXPECT_TRUE(status.snapshot().message.starts_with("处理微信消息失败："));
  EXPECT_EQ(status.snapshot().processedMessages, 0u);
}

}  // namespace
}  // namespace wrenlow::connect
