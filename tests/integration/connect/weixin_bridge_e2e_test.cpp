// The WeChat connection end to end: the desktop side's commands start the real executable as the
// worker, which long-polls the fake iLink server over HTTPS and answers through the real Codex CLI
// against a fake Responses API.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "codex_home/config/credential_store.h"
#include "connect/commands/weixin_desktop.h"
#include "connect/connect_state.h"
#include "connect/mod/bridge.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "fakes/ilink/fake_ilink.h"
#include "fakes/ilink/fake_ilink_route.h"
#include "fakes/responses_api/fake_responses_api.h"
#include "integration/codex_home/threads/codex_cli.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using wrenlow::testing::FakeResponsesApi;
using wrenlow_test::FakeIlink;

constexpr const char* kDeviceKey = "device-key-e2e-1";
constexpr const char* kBotId = "bot-account-1";
constexpr const char* kPeer = "peer-1@im.wechat";
constexpr const char* kSend = "/ilink/bot/sendmessage";
constexpr const char* kPoll = "/ilink/bot/getupdates";
constexpr const char* kAnswer = "hello from the fake provider";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string text_message(std::int64_t id, const std::string& text, std::int64_t created = now_ms(),
                         const std::string& peer = kPeer) {
  return json{{"from_user_id", peer},
              {"message_id", id},
              {"seq", id},
              {"create_time_ms", created},
              {"message_type", 1},
              {"context_token", "ctx-" + std::to_string(id)},
              {"item_list", json::array({json{{"type", 1}, {"text_item", json{{"text", text}}}}})}}
      .dump();
}

std::string key_of(std::int64_t id, std::int64_t created) {
  return std::string(kPeer) + "|" + std::to_string(id) + "|" + std::to_string(id) + "|" + std::to_string(created) + "|";
}

// The texts the worker sent, in order.
std::vector<std::string> sent_texts(const FakeIlink& ilink) {
  std::vector<std::string> out;
  for (const auto& request : ilink.requests(kSend)) {
    out.push_back(json::parse(request.body)["msg"]["item_list"][0]["text_item"]["text"].get<std::string>());
  }
  return out;
}

std::size_t count_of(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// The text and context token of a sendmessage request.
std::pair<std::string, std::string> text_and_token(const FakeIlink::Request& request) {
  const json msg = json::parse(request.body)["msg"];
  return {msg["item_list"][0]["text_item"]["text"].get<std::string>(), msg["context_token"].get<std::string>()};
}

// A process that is gone, or gone but for its exit status.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

// Every process below `root` (children, their children, ...).
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> open{root};
  while (!open.empty()) {
    const pid_t at = open.back();
    open.pop_back();
    for (pid_t child : children[at]) {
      out.push_back(child);
      open.push_back(child);
    }
  }
  return out;
}

// Processes started from a worker copy in `folder`.
std::vector<pid_t> worker_processes(const fs::path& folder) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.string().rfind(folder.string() + "/worker-", 0) == 0) out.push_back(std::stoi(name));
  }
  return out;
}

class WeixinEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = wrenlow::testing::codex_cli();
    if (!cli_) {
      if (wrenlow::testing::running_under_ci()) FAIL() << "the Codex CLI of tests/peers is missing (scripts/bootstrap)";
      GTEST_SKIP() << "tests/peers is not installed (scripts/bootstrap)";
    }
    char pattern[] = "/tmp/wrenlow-weixin-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The worker inherits both: its app data folder, and the test settings naming the route to
    // the fake iLink server.
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    ca_ = std::make_unique<wrenlow_test::ThrowawayCa>(root_, std::vector<std::string>{FakeIlink::kHost});
    ilink_ = std::make_unique<FakeIlink>(*ca_);
    ilink_->set_poll_hold(2s);
    const fs::path settings = root_ / "test-settings.json";
    std::ofstream(settings)
        << nlohmann::json{{"ilinkRoute",
                           {{"host", FakeIlink::kHost}, {"port", ilink_->port()}, {"caFile", ca_->ca_file().string()}}}}
               .dump();
    ::setenv("WRENLOW_TEST_SETTINGS", settings.c_str(), 1);

    provider_.set_handler([this](const FakeResponsesApi::Request& request) -> std::optional<FakeResponsesApi::Answer> {
      FakeResponsesApi::Answer answer;
      if (request.method == "POST" && !refused_prompt_.empty() &&
          request.body.find(refused_prompt_) != std::string::npos) {
        answer.status = 400;
        answer.body = R"({"error":{"message":"refused by the fake provider","type":"invalid_request_error"}})";
        return answer;
      }
      if (request.path != "/api/me/usage") return std::nullopt;
      answer.body = usage_body_;
      return answer;
    });

    desktop_ = std::make_shared<WeixinDesktop>();
    desktop_->settings = WeixinSettingsPlace{app_data_dir(), &weixin_settings_lock()};
    desktop_->credentials = &store_;
    desktop_->own_program = fs::path(WRENLOW_EXECUTABLE);
    desktop_->ilink_route = wrenlow_test::fake_ilink_route(ilink_->port(), ca_->ca_file());
    records::PersistedSessionRecord login;
    login.session = {"user-1", "device-1", kDeviceKey, "display", std::nullopt};
    ASSERT_TRUE(codex_home::save_persisted_session(login, store_).ok());
  }

  void TearDown() override {
    if (desktop_) (void)stop_weixin_worker(desktop_->worker_folder());
    ::unsetenv("WRENLOW_TEST_SETTINGS");
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // The gateway key and a bot login bound by QR code, as the page does it.
  void bind() {
    auto saved = weixin_connect_save_settings(*desktop_, {kDeviceKey, provider_.base_url()});
    ASSERT_TRUE(saved.ok()) << saved.error();
    const std::string host = std::string(FakeIlink::kHost) + ":" + std::to_string(ilink_->port());
    ilink_->script("/ilink/bot/get_qrcode_status",
                   {FakeIlink::qr_status("wait"),
                    FakeIlink::qr_status("scaned_but_redirect", "\"redirect_host\":\"" + host + "\""),
                    FakeIlink::qr_status("confirmed", std::string("\"bot_token\":\"") + FakeIlink::kToken +
                                                          "\",\"ilink_bot_id\":\"" + kBotId + "\"")});
    auto code = weixin_connect_qr_start(*desktop_, ilink_->base_url(), "");
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(code->status, "wait");
    EXPECT_TRUE(code->qrSvg.starts_with("<?xml version=\"1.0\" standalone=\"yes\"?><svg"));
    for (const char* expected : {"wait", "scaned_but_redirect"}) {
      auto status = weixin_connect_qr_status(*desktop_);
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(status->status, expected);
      EXPECT_EQ(status->qrSvg, code->qrSvg);
    }
    auto confirmed = weixin_connect_qr_status(*desktop_);
    ASSERT_TRUE(confirmed.ok()) << confirmed.error();
    EXPECT_EQ(*confirmed, (records::WeixinQrView{"confirmed", "", "", kBotId, true}));
    auto stored = load_weixin_settings(desktop_->settings);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->token, FakeIlink::kToken);
    EXPECT_EQ(stored->accountId, kBotId);
    EXPECT_EQ(stored->baseUrl, ilink_->base_url());
  }

  void start_running() {
    // The managed ChatGPT install's tool: the real Codex CLI.
    auto started = weixin_connect_start(*desktop_, [this] { return cli_; });
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(started->state == "running" || started->state == "retrying") << started->state;
    EXPECT_EQ(started->accountId, kBotId);
    EXPECT_FALSE(started->canStart);
    EXPECT_TRUE(load_weixin_settings(desktop_->settings)->enabled);
  }

  // The state file once it holds `count` handled keys (it is written right after the reply).
  records::ConnectState state_with(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    records::ConnectState now = state();
    while (now.processedMessageKeys.size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      now = state();
    }
    return now;
  }

  records::ConnectState state() {
    auto read = read_connect_state(connect_state_path(desktop_->settings.app_data, kBotId));
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : records::ConnectState{};
  }

  // Waits until `text` was sent `count` times.
  bool wait_for_sent(const std::string& text, std::size_t count, std::chrono::seconds limit = 90s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (count_of(sent_texts(*ilink_), text) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits for a poll (from the `from`th on) that asks for what follows the first `queued`
  // messages: every message before it was handled to its end.
  bool settled_at(std::size_t queued, std::size_t from = 0, std::chrono::seconds limit = 120s) {
    const std::string cursor = "cursor-" + std::to_string(queued);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto polls = ilink_->requests(kPoll);
      for (std::size_t i = from; i < polls.size(); ++i) {
        if (json::parse(polls[i].body)["get_updates_buf"] == cursor) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool wait_for_state(const std::string& wanted, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (weixin_connect_status(*desktop_).state == wanted) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // How long the worker took to let go of its lock after `from`.
  std::chrono::milliseconds wait_for_worker_exit(std::chrono::steady_clock::time_point from) {
    for (;;) {
      if (acquire_worker_lock(desktop_->worker_folder())) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
      }
      if (std::chrono::steady_clock::now() - from > 20s) return 20s;
      std::this_thread::sleep_for(10ms);
    }
  }

  void expect_stopped_cleanly() {
    const auto asked = std::chrono::steady_clock::now();
    const records::WeixinConnectStatus answer = weixin_connect_stop(*desktop_);
    EXPECT_EQ(answer.state, "stopping");
    // The bridge sees the stop within 100 ms, ends its app-server and skips the 3 s linger.
    EXPECT_LT(wait_for_worker_exit(asked), 3s);
    EXPECT_FALSE(fs::exists(desktop_->worker_folder() / kWorkerEndpointFile));
    EXPECT_FALSE(load_weixin_settings(desktop_->settings)->enabled);
    const records::WeixinConnectStatus after = weixin_connect_status(*desktop_);
    EXPECT_EQ(after.state, "stopped");
    EXPECT_TRUE(after.canStart);
  }

  std::optional<fs::path> cli_;
  fs::path root_;
  std::unique_ptr<wrenlow_test::ThrowawayCa> ca_;
  std::unique_ptr<FakeIlink> ilink_;
  FakeResponsesApi provider_{kAnswer};
  std::string usage_body_ = R"({"monthly_remaining_calls":5})";
  std::string refused_prompt_;  // set before the worker starts
  wrenlow::testing::SuffixedCredentialStore store_;
  std::shared_ptr<WeixinDesktop> desktop_;
};

TEST_F(WeixinEndToEnd, ScanStartAnswerResumeSkipAndStop) {
  ASSERT_NO_FATAL_FAILURE(bind());
  ASSERT_NO_FATAL_FAILURE(start_running());
  EXPECT_EQ(worker_processes(desktop_->worker_folder()).size(), 1u);

  const std::int64_t first_at = now_ms();
  ilink_->queue_message(text_message(1, "first question alpha", first_at));
  ASSERT_TRUE(settled_at(1));
  EXPECT_EQ(sent_texts(*ilink_), (std::vector<std::string>{std::string(kThinkingReply), kAnswer}));
  const auto replies = ilink_->requests(kSend);
  EXPECT_EQ(json::parse(replies.back().body)["msg"]["to_user_id"], kPeer);
  EXPECT_EQ(json::parse(replies.back().body)["msg"]["context_token"], "ctx-1");
  records::ConnectState after_first = state_with(1);
  EXPECT_EQ(after_first.processedMessageKeys, std::vector<std::string>{key_of(1, first_at)});
  ASSERT_EQ(after_first.threadIds.count(kPeer), 1u);
  const std::string thread_id = after_first.threadIds[kPeer];
  EXPECT_EQ(weixin_connect_status(*desktop_).processedMessages, 1u);

  // The second message resumes the peer's thread: the provider sees the first turn again.
  ilink_->queue_message(text_message(2, "second question beta"));
  ASSERT_TRUE(settled_at(2));
  EXPECT_EQ(state_with(2).threadIds[kPeer], thread_id);
  const auto posts = provider_.requests();
  ASSERT_FALSE(posts.empty());
  EXPECT_NE(posts.back().body.find("first question alpha"), std::string::npos);
  EXPECT_NE(posts.back().body.find("second question beta"), std::string::npos);

  // The first message delivered again, and one older than five minutes: neither is answered.
  ilink_->queue_message(text_message(1, "first question alpha", first_at));
  ilink_->queue_message(text_message(3, "too old", now_ms() - 301'000));
  ilink_->queue_message(text_message(4, "third question gamma"));
  ASSERT_TRUE(settled_at(5));
  const std::vector<std::string> all = sent_texts(*ilink_);
  EXPECT_EQ(count_of(all, std::string(kThinkingReply)), 3u);
  EXPECT_EQ(count_of(all, kAnswer), 3u);
  EXPECT_EQ(all.size(), 6u);
  for (const auto& post : provider_.requests()) EXPECT_EQ(post.body.find("too old"), std::string::npos);
  EXPECT_EQ(state_with(3).processedMessageKeys.size(), 3u);

  expect_stopped_cleanly();
}

TEST_F(WeixinEndToEnd, AnExhaustedQuotaAnswersTheQuotaText) {
  usage_body_ = R"({"monthly_remaining_calls":0})";
  ASSERT_NO_FATAL_FAILURE(bind());
  ASSERT_NO_FATAL_FAILURE(start_running());
  ilink_->queue_message(text_message(1, "question"));
  ASSERT_TRUE(wait_for_sent(std::string(kQuotaReplyText), 1));
  EXPECT_EQ(sent_texts(*ilink_), (std::vector<std::string>{std::string(kThinkingReply), std::string(kQuotaReplyText)}));
  for (const auto& request : provider_.requests()) EXPECT_NE(request.method, "POST");
  expect_stopped_cleanly();
}

TEST_F(WeixinEndToEnd, AnExpiredSessionEndsTheWorker) {
  ASSERT_NO_FATAL_FAILURE(bind());
  ASSERT_NO_FATAL_FAILURE(start_running());
  ilink_->set_poll_refusal(0, -14, "session timeout");
  ASSERT_TRUE(wait_for_state("expired"));
  EXPECT_EQ(weixin_connect_status(*desktop_).message, "微信登录会话已过期，请重新扫码登录。");
  // It lingers about 3 s so the page can read "expired", then ends by itself.
  const auto seen = std::chrono::steady_clock::now();
  const auto gone = wait_for_worker_exit(seen);
  EXPECT_GT(gone, 1500ms);
  EXPECT_LT(gone, 6s);
  EXPECT_FALSE(fs::exists(desktop_->worker_folder() / kWorkerEndpointFile));
  EXPECT_FALSE(load_weixin_settings(desktop_->settings)->enabled);
}

TEST_F(WeixinEndToEnd, AStopDuringATurnLeavesTheMessageUnmarked) {
  ASSERT_NO_FATAL_FAILURE(bind());
  ASSERT_NO_FATAL_FAILURE(start_running());
  provider_.hold_replies();
  const std::int64_t at = now_ms();
  ilink_->queue_message(text_message(1, "a long question", at));
  ASSERT_TRUE(provider_.wait_for_model_requests(1, 60s));
  expect_stopped_cleanly();
  provider_.release_replies();
  EXPECT_EQ(count_of(sent_texts(*ilink_), kAnswer), 0u);
  EXPECT_TRUE(state().processedMessageKeys.empty());
  // The stop gave up the rest of its batch: the save at its end took the batch's own cursor.
  EXPECT_EQ(state().getUpdatesBuf, "cursor-1");
}

// The real worker killed (SIGKILL) at each point between the service accepting something and the
// worker's record of it, then started again through the real commands. The kills are made from the
// fakes' side: the iLink fake kills the worker the moment a send is in (before accepting it, or
// after), the model provider while it holds a turn's request.
enum class KillAt { kBeforeInterim, kDuringRun, kAfterAnswerAccepted, kBetweenChunks, kSecondOfTwo, kAfterFailure };

struct KillCase {
  const char* name;
  KillAt at;
  // The interim reply comes again when the message was killed before its answer was ready.
  std::size_t a_interims;
};

std::string case_name(const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; }
void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class WorkerKilled : public WeixinEndToEnd, public ::testing::WithParamInterface<KillCase> {
 protected:
  struct Message {
    std::int64_t id;
    std::string peer;
    std::string prompt;
    std::string token() const { return "ctx-" + std::to_string(id); }
  };

  // Accepted sends of `text` (or of a text starting with it) carrying the message's token.
  std::size_t accepted(const Message& m, const std::string& text, bool prefix = false) const {
    std::size_t n = 0;
    for (const auto& request : ilink_->requests(kSend)) {
      const auto [sent, token] = text_and_token(request);
      if (request.accepted && token == m.token() && (prefix ? sent.starts_with(text) : sent == text)) ++n;
    }
    return n;
  }
  // Model requests of the message's turns (each peer has its own thread, so no other prompt's).
  std::size_t model_requests(const Message& m) const {
    std::size_t n = 0;
    for (const auto& request : provider_.requests()) {
      n += request.method == "POST" && request.body.find(m.prompt) != std::string::npos;
    }
    return n;
  }

  // From the iLink fake's side: the first send for which `when` holds kills the worker before it
  // is answered, and is accepted or refused as `accept` says.
  void kill_on_send(std::function<bool(const std::string& text, const std::string& token)> when, bool accept) {
    ilink_->set_send_hook([this, when = std::move(when), accept](const FakeIlink::Request& request) {
      const auto [text, token] = text_and_token(request);
      {
        std::lock_guard lock(kill_mu_);
        if (kill_fired_ || !when(text, token)) return true;
        kill_fired_ = true;
      }
      kill_worker();
      return accept;
    });
  }

  // SIGKILL to the one worker process; waits until it is gone. What it had started is noted.
  void kill_worker() {
    const auto workers = worker_processes(desktop_->worker_folder());
    std::lock_guard lock(kill_mu_);
    kill_fired_ = true;
    if (workers.size() != 1) {
      kill_problem_ = "workers running at the kill: " + std::to_string(workers.size());
      killed_ = true;
      return;
    }
    started_by_worker_ = descendants(workers[0]);
    ::kill(workers[0], SIGKILL);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!gone(workers[0]) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    if (!gone(workers[0])) kill_problem_ = "the worker outlived SIGKILL";
    killed_ = true;
  }

  // The model provider holds turns; once the message's turn is in flight there, the worker dies.
  void kill_during_run(const Message& m) {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (model_requests(m) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(model_requests(m), 1u) << "the turn never reached the provider";
    kill_worker();
  }

  // After the kill: nothing the worker started lives on (its app-server and that one's children);
  // then the provider lets its held requests go, to nobody.
  void after_kill() {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!killed_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(killed_) << "the kill point was never reached";
    ASSERT_TRUE(kill_problem_.empty()) << kill_problem_;
    // After a failure reply the app-server was already ended for the next prompt to start anew.
    if (GetParam().at != KillAt::kAfterFailure) {
      EXPECT_FALSE(started_by_worker_.empty()) << "no app-server ran";
    }
    const auto by = std::chrono::steady_clock::now() + 15s;
    const auto all_gone = [&] {
      return std::all_of(started_by_worker_.begin(), started_by_worker_.end(), [](pid_t p) { return gone(p); });
    };
    while (!all_gone() && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(all_gone()) << "the app-server outlived its worker";
    provider_.release_replies();
    ilink_->set_send_hook({});
  }

  // Started again: the first poll sends the cursor the file kept; once the bridge polls for what
  // follows every queued message, all of them were handled.
  void restart_and_settle(std::size_t queued) {
    const records::ConnectState kept = state();
    const std::size_t polls_before = ilink_->requests(kPoll).size();
    ASSERT_NO_FATAL_FAILURE(start_running());
    ASSERT_TRUE(settled_at(queued, polls_before)) << "the restarted worker never caught up";
    const auto polls = ilink_->requests(kPoll);
    ASSERT_GT(polls.size(), polls_before);
    EXPECT_EQ(json::parse(polls[polls_before].body)["get_updates_buf"], kept.getUpdatesBuf)
        << "the restarted worker did not send back the saved cursor";
  }

  std::mutex kill_mu_;
  bool kill_fired_ = false;
  std::atomic<bool> killed_{false};
  std::string kill_problem_;
  std::vector<pid_t> started_by_worker_;
};

TEST_P(WorkerKilled, EveryMessageIsAnsweredOnceAndNoTaskRunsTwice) {
  const KillAt at = GetParam().at;
  const Message a{1, "peer-a@im.wechat", std::string("question a, ") + GetParam().name};
  const Message b{2, "peer-b@im.wechat", std::string("question b, ") + GetParam().name};
  const std::string thinking(kThinkingReply);
  // More than one chunk: 3800 characters, then the rest.
  const std::string head(3800, 'a');
  const std::string tail = "the rest of the long answer";
  if (at == KillAt::kBetweenChunks) provider_.set_reply_text(head + tail);
  if (at == KillAt::kAfterFailure) refused_prompt_ = a.prompt;
  ASSERT_NO_FATAL_FAILURE(bind());
  ASSERT_NO_FATAL_FAILURE(start_running());

  switch (at) {
    case KillAt::kBeforeInterim:
      kill_on_send([&](const std::string& text, const std::string&) { return text == thinking; }, false);
      break;
    case KillAt::kAfterAnswerAccepted:
      kill_on_send([&](const std::string& text, const std::string&) { return text == kAnswer; }, true);
      break;
    case KillAt::kBetweenChunks:
      kill_on_send([&](const std::string& text, const std::string&) { return text == head; }, true);
      break;
    case KillAt::kAfterFailure:
      kill_on_send([&](const std::string& text, const std::string&) { return text.starts_with("这次处理没有完成："); },
                   true);
      break;
    case KillAt::kDuringRun:
      provider_.hold_replies();
      break;
    case KillAt::kSecondOfTwo:
      // Once a's answer is accepted (a was saved before it went out), b's turn is held.
      ilink_->set_send_hook([&](const FakeIlink::Request& request) {
        if (text_and_token(request) == std::pair<std::string, std::string>(kAnswer, a.token())) {
          provider_.hold_replies();
        }
        return true;
      });
      break;
  }
  const bool two = at == KillAt::kSecondOfTwo;
  if (two) {
    ilink_->queue_messages(
        {text_message(a.id, a.prompt, now_ms(), a.peer), text_message(b.id, b.prompt, now_ms(), b.peer)});
  } else {
    ilink_->queue_message(text_message(a.id, a.prompt, now_ms(), a.peer));
  }
  if (at == KillAt::kDuringRun) {
    ASSERT_NO_FATAL_FAILURE(kill_during_run(a));
  }
  if (two) {
    ASSERT_NO_FATAL_FAILURE(kill_during_run(b));
  }
  ASSERT_NO_FATAL_FAILURE(after_kill());
  const std::size_t a_runs_before = model_requests(a);
  ASSERT_NO_FATAL_FAILURE(restart_and_settle(two ? 2 : 1));

  // Each message's final answer went out once (for the long one, its first chunk: what the kill
  // costs is the unsent rest of that one answer), and its task ran to its end once: every model
  // request counts but the one the kill cut off; a failed message never runs again.
  const KillCase& c = GetParam();
  const bool chunks = at == KillAt::kBetweenChunks;
  const bool failure = at == KillAt::kAfterFailure;
  EXPECT_EQ(accepted(a, thinking), c.a_interims);
  EXPECT_EQ(accepted(a, failure ? "这次处理没有完成：" : chunks ? head : kAnswer, failure), 1u);
  EXPECT_EQ(accepted(a, tail), 0u);
  if (failure) {
    EXPECT_EQ(accepted(a, kAnswer), 0u);
    EXPECT_GE(a_runs_before, 1u);
    EXPECT_EQ(model_requests(a), a_runs_before) << "the failed message ran again after the restart";
  } else {
    EXPECT_EQ(model_requests(a) - (at == KillAt::kDuringRun ? 1 : 0), 1u);
  }
  if (two) {
    EXPECT_EQ(accepted(b, thinking), 2u);
    EXPECT_EQ(accepted(b, kAnswer), 1u);
    EXPECT_EQ(model_requests(b) - 1, 1u);
  }
  records::ConnectState final_state = state();
  std::vector<std::string> keys;
  for (const auto& key : final_state.processedMessageKeys) keys.push_back(key.substr(0, key.find('|')));
  const std::vector<std::string> handled =
      two ? std::vector<std::string>{a.peer, b.peer} : std::vector<std::string>{a.peer};
  EXPECT_EQ(keys, handled);
  expect_stopped_cleanly();
}

INSTANTIATE_TEST_SUITE_P(KillTable, WorkerKilled,
                         ::testing::Values(KillCase{"before_interim", KillAt::kBeforeInterim, 1},
                                           KillCase{"during_run", KillAt::kDuringRun, 2},
                                           KillCase{"after_answer_accepted", KillAt::kAfterAnswerAccepted, 1},
                                           KillCase{"between_chunks", KillAt::kBetweenChunks, 1},
                                           KillCase{"second_of_two", KillAt::kSecondOfTwo, 1},
                                           KillCase{"after_failure_reply", KillAt::kAfterFailure, 1}),
                         case_name);

}  // namespace
}  // namespace wrenlow::connect

namespace wrenlow::connect {
namespace {

// The worker mode of the real executable: a refused input ends it with exit code 1 and not a word.
TEST(WeixinWorkerMode, ARefusedInputEndsWithExitCodeOneAndNoOutput) {
  char pattern[] = "/tmp/wrenlow-weixin-mode-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  struct Case {
    const char* label;
    std::string input;
  };
  const Case cases[] = {
      {"no device key", R"({"token":"t"})"},
      {"not JSON", "{"},
      {"not UTF-8", "\xff"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / "in", std::ios::binary) << c.input;
    const std::string command = "LOCALAPPDATA=" + (dir / "local").string() + " " + WRENLOW_EXECUTABLE + " " +
                                std::string(kWorkerFlag) + " <" + (dir / "in").string() + " >" +
                                (dir / "out").string() + " 2>" + (dir / "err").string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.label;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.label;
    EXPECT_EQ(fs::file_size(dir / "out"), 0u) << c.label;
    EXPECT_EQ(fs::file_size(dir / "err"), 0u) << c.label;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wrenlow::connect
