// The bridge loop against the fake iLink server and the scripted app-server: the message rules in
// their order, the replies, the state file after each batch, the statuses, an expired session
// and a stop during the interim reply.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "connect/connect_state.h"
#include "connect/mod/bridge.h"
#include "connect/worker/worker_task.h"
#include "fakes/ilink/fake_ilink.h"
#include "fakes/ilink/fake_ilink_route.h"
#include "fakes/responses_api/fake_responses_api.h"
#include "json/record.h"
#include "support/temp_folder.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using wrenlow_test::FakeIlink;

constexpr const char* kSend = "/ilink/bot/sendmessage";
constexpr const char* kPoll = "/ilink/bot/getupdates";
constexpr const char* kAnswer = "scripted answer";
// The replies as the user reads them, written out rather than taken from the code under test.
constexpr const char* kThinking = "正在思考，请稍候…";
constexpr const char* kTooLong = "消息内容太长，请缩短后重新发送。";
constexpr const char* kMalformed = "收到格式异常的微信消息，已安全忽略。";

// The real clocks, except that the wall clock can be held still so that a message's age is exact.
class PinnableWallClock final : public Clock {
 public:
  MonotonicTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override {
    const std::int64_t pinned = pinned_ms.load();
    return pinned == 0 ? std::chrono::system_clock::now() : WallTime(std::chrono::milliseconds(pinned));
  }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
  std::atomic<std::int64_t> pinned_ms{0};
};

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
  PinnableWallClock clock;
  WeixinStatusHolder status{records::default_weixin_status(), clock};
  BridgeTimes times;
  NetworkRoutes routes{wrenlow_test::fake_ilink_route(ilink.port(), ca.ca_file()), {}};
  std::future<Status<ErrorChain>> run;

  BridgeLoop() {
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
  }

  void scenario(const json& steps) {
    fs::create_directories(app_data / "weixin-codex-home");
    std::ofstream(app_data / "weixin-codex-home" / "scenario.json") << steps.dump();
  }

  void start() {
    auto prepared = prepare_weixin_bridge(app_data, settings, stop, {}, routes.ilink);
    ASSERT_TRUE(prepared.ok()) << prepared.error().full_text();
    run =
        std::async(std::launch::async,
                   [this, connection = std::make_shared<AppServerConnection>(std::move(prepared).value())]() mutable {
                     return run_weixin_bridge(app_data, settings, stop, status, std::move(*connection), times, routes);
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
  void write_state(const records::ConnectState& saved) const {
    ASSERT_TRUE(write_connect_state(connect_state_path(app_data, "bot-1"), saved).ok());
  }
  // The cursors the bridge sent, poll by poll.
  std::vector<std::string> poll_cursors() const {
    std::vector<std::string> out;
    for (const auto& r : ilink.requests(kPoll)) out.push_back(json::parse(r.body)["get_updates_buf"]);
    return out;
  }
  // True once the bridge polls with `cursor` (within 30 s): everything before it was handled.
  bool polled_with(const std::string& cursor) const {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const auto cursors = poll_cursors();
      if (std::find(cursors.begin(), cursors.end(), cursor) != cursors.end()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  static std::string key_of(const json& message) {
    return processed_message_key(*wrenlow::json::from_json<records::WeixinMessage>(message.dump()));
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
  // The batch is done once the bridge polls for what follows it.
  ASSERT_TRUE(polled_with("cursor-11"));
  EXPECT_EQ(sent(), (std::vector<std::string>{kThinking, kAnswer, kTooLong, kThinking, kAnswer}));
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

TEST_F(BridgeLoop, TheTypeAndAgeRulesAtTheirEdgesAndTheMalformedNotice) {
  // Every message below is stamped now unless it says otherwise.
  const std::int64_t now = now_ms();
  clock.pinned_ms = now;
  ASSERT_NO_FATAL_FAILURE(start());
  json negative_type = text_message(1, "x");
  negative_type["message_type"] = -1;
  json absent_type = text_message(2, "x");
  absent_type.erase("message_type");
  json one_past = text_message(3, "x");
  one_past["create_time_ms"] = now - 300'001;
  json at_limit = text_message(4, "x");
  at_limit["create_time_ms"] = now - 300'000;
  json later_than_clock = text_message(5, "x");
  later_than_clock["create_time_ms"] = now + 60'000;
  json negative_stamp = text_message(6, "x");
  negative_stamp["create_time_ms"] = -5;
  json typed_one = text_message(7, "x");
  typed_one["message_type"] = 1;
  typed_one["create_time_ms"] = 0;
  for (const json& m : {negative_type, absent_type, one_past, at_limit, later_than_clock, negative_stamp, typed_one}) {
    ilink.queue_message(m.dump());
  }
  ASSERT_TRUE(eventually([&] { return status.snapshot().processedMessages == 5; }));
  std::vector<std::string> keys;
  for (const json* m :
       std::vector<const json*>{&absent_type, &at_limit, &later_than_clock, &negative_stamp, &typed_one}) {
    keys.push_back(processed_message_key(*wrenlow::json::from_json<records::WeixinMessage>(m->dump())));
  }
  ASSERT_TRUE(eventually([&] { return state().processedMessageKeys.size() == 5; }));
  EXPECT_EQ(state().processedMessageKeys, keys);

  // A malformed message leaves its notice in the status and nothing else.
  ilink.queue_message(text_message(8, "x", std::string(513, 'p')).dump());
  ASSERT_TRUE(eventually([&] { return status.snapshot().message == kMalformed; }));
  EXPECT_EQ(status.snapshot().state, "running");
  EXPECT_EQ(sent().size(), 10u);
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
  // The stop gives up the rest of the batch: the save at its end takes the batch's own cursor.
  EXPECT_EQ(state().getUpdatesBuf, "cursor-1");
}

TEST_F(BridgeLoop, TheSavedCursorIsSentBackAndOnlyWhatFollowsItIsAnswered) {
  records::ConnectState saved;
  saved.getUpdatesBuf = "cursor-2";
  ASSERT_NO_FATAL_FAILURE(write_state(saved));
  ilink.queue_messages({text_message(1, "one", "peer-a").dump(), text_message(2, "two", "peer-b").dump(),
                        text_message(3, "three", "peer-c").dump()});
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(polled_with("cursor-3"));
  EXPECT_EQ(poll_cursors().front(), "cursor-2");
  EXPECT_EQ(sent(), (std::vector<std::string>{kThinking, kAnswer}));
  EXPECT_EQ(json::parse(ilink.requests(kSend)[0].body)["msg"]["to_user_id"], "peer-c");
  EXPECT_EQ(state().getUpdatesBuf, "cursor-3");
}

TEST_F(BridgeLoop, AMessageAlreadyHandledIsNotAnsweredAgain) {
  // Handled before (its key is in the file), and one delivered twice in the same batch.
  const json handled = text_message(1, "asked before", "peer-a");
  const json twice = text_message(2, "asked twice", "peer-b");
  records::ConnectState saved;
  saved.processedMessageKeys = {key_of(handled)};
  ASSERT_NO_FATAL_FAILURE(write_state(saved));
  ilink.queue_messages({handled.dump(), twice.dump(), twice.dump()});
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(polled_with("cursor-3"));
  EXPECT_EQ(sent(), (std::vector<std::string>{kThinking, kAnswer}));
  EXPECT_EQ(json::parse(ilink.requests(kSend)[1].body)["msg"]["to_user_id"], "peer-b");
  EXPECT_EQ(state().processedMessageKeys, (std::vector<std::string>{key_of(handled), key_of(twice)}));
  EXPECT_EQ(status.snapshot().processedMessages, 1u);
}

// What the file holds at the moment each reply reaches the service: a message is marked before
// its answer (or its failure text) goes out, and every save within a batch keeps the cursor the
// batch was polled with; the batch's own cursor comes with the save at its end.
TEST_F(BridgeLoop, MarksAreSavedBeforeTheAnswerAndTheCursorOnlyAfterTheBatch) {
  std::ofstream(app_data / "weixin-codex-home" / "exec-scenario.json")
      << json::array({json{{"stderr", "refused"}}, json{{"exit", 3}}}).dump();
  // The second peer's turn is refused, then its exec run fails: it gets the failure text.
  scenario(json::array({json{{"expect", "initialize"}}, json{{"reply", json::object()}},
                        json{{"expect", "thread/start"}}, json{{"reply", {{"thread", {{"id", "t-1"}}}}}},
                        json{{"expect", "turn/start"}}, json{{"send", R"({"id":$ID,"result":{"turnId":"u-1"}})"}},
                        json{{"send", R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":")" +
                                          std::string(kAnswer) + R"("}}})"}},
                        json{{"send", R"({"method":"turn/completed"})"}}, json{{"expect", "thread/start"}},
                        json{{"send", R"({"id":$ID,"error":{"message":"no thread"}})"}}}));
  struct Seen {
    std::string text;
    std::string cursor;
    std::vector<std::string> keys;
  };
  std::mutex mu;
  std::vector<Seen> seen;
  ilink.set_send_hook([&](const FakeIlink::Request& request) {
    const records::ConnectState now = state();
    std::lock_guard lock(mu);
    seen.push_back({json::parse(request.body)["msg"]["item_list"][0]["text_item"]["text"], now.getUpdatesBuf,
                    now.processedMessageKeys});
    return true;
  });
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(polled_with("cursor-0"));
  const json first = text_message(1, "answered", "peer-a");
  const json second = text_message(2, "refused", "peer-b");
  ilink.queue_messages({first.dump(), second.dump()});
  ASSERT_TRUE(polled_with("cursor-2"));
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].text, kThinking);
  EXPECT_TRUE(seen[0].keys.empty());
  EXPECT_EQ(seen[1].text, kAnswer);
  EXPECT_EQ(seen[1].keys, std::vector<std::string>{key_of(first)});
  EXPECT_EQ(seen[2].text, kThinking);
  EXPECT_TRUE(seen[3].text.starts_with("这次处理没有完成：")) << seen[3].text;
  EXPECT_EQ(seen[3].keys, (std::vector<std::string>{key_of(first), key_of(second)}));
  for (const Seen& s : seen) EXPECT_EQ(s.cursor, "cursor-0") << s.text;
  EXPECT_EQ(state().getUpdatesBuf, "cursor-2");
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
  ASSERT_TRUE(polled_with("cursor-1"));
  EXPECT_EQ(state().processedMessageKeys.size(), 1u);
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

namespace wrenlow::connect {
namespace {

// The worker task around the loop: the failure status with both secrets hidden, the pause after a
// failure, and a stop during the app-server's start that ends it at once.
TEST_F(BridgeLoop, TheWorkerTaskHidesBothSecretsAndAStopDuringStartUpSkipsThePause) {
  WorkerTimes times;
  times.linger = 400ms;
  records::WeixinConnectSettings missing = settings;
  missing.workDir = (dir.path() / "gone" / FakeIlink::kToken / "device-key").string();
  const auto started = std::chrono::steady_clock::now();
  weixin_worker_loop(app_data, missing, stop, status, FakeIlink::kToken, "device-key", times, routes);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(status.snapshot().state, "error");
  EXPECT_EQ(status.snapshot().message,
            "工作目录不存在：" + (dir.path() / "gone" / "[redacted]" / "[redacted]").string());

  // The app-server never answers its initialize: the stop ends the task with "微信连接已停止".
  scenario(json::array({json{{"hang", true}}}));
  times.linger = 60s;
  auto task = std::async(std::launch::async,
                         [&] { weixin_worker_loop(app_data, settings, stop, status, "t", "k", times, routes); });
  std::this_thread::sleep_for(300ms);
  const auto asked = std::chrono::steady_clock::now();
  stop.request();
  ASSERT_EQ(task.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(status.snapshot().state, "error");
  EXPECT_EQ(status.snapshot().message, "微信连接已停止");
}

}  // namespace
}  // namespace wrenlow::connect
