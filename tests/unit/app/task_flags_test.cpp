#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/close_policy.h"
#include "app/task_flags.h"
#include "fake_shell.h"

namespace wrenlow::app {
namespace {

using testing::FakeApp;

struct Flags {
  int tasks;
  bool self_update;
  bool relaunch_prepared;
  bool quit_requested;
};

void apply(TaskState& state, const Flags& f, std::vector<ChatGptTaskGuard>& guards) {
  for (int i = 0; i < f.tasks; ++i) {
    auto guard = self_update_busy_guard(state);
    ASSERT_TRUE(guard.ok()) << guard.error();
    guards.push_back(std::move(guard).value());
  }
  // Switched on after the tasks so the table can hold states the guard rules forbid reaching in
  // that order (a task and a self-update at once cannot come from the commands).
  state.SELF_UPDATE_ACTIVE.store(f.self_update);
  state.RELAUNCH_PREPARED.store(f.relaunch_prepared);
  state.QUIT_REQUESTED.store(f.quit_requested);
}

struct PolicyCase {
  Flags flags;
  bool exit_prevented;
  bool close_hides;            // a close request hides "main" (it is always prevented)
  bool exit_decision_allowed;  // "exit" answers null and asks the shell to exit with 0
};

void PrintTo(const PolicyCase& c, std::ostream* os) {
  *os << "tasks " << c.flags.tasks << ", self-update " << c.flags.self_update << ", relaunch prepared "
      << c.flags.relaunch_prepared << ", quit requested " << c.flags.quit_requested;
}

constexpr const char* kBusy = "安装或更新正在进行，请等待当前步骤完成。";

class ExitAndClosePolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ExitAndClosePolicy, OutcomesFollowTheFlags) {
  const PolicyCase& c = GetParam();

  {  // exit request from any source
    TaskState state;
    std::vector<ChatGptTaskGuard> guards;
    apply(state, c.flags, guards);
    FakeApp app;
    bool prevented = false;
    RunEvent exit{RunEventKind::ExitRequested, 0, Prevention(prevented)};
    handle_run_event(state, app, exit);
    EXPECT_EQ(prevented, c.exit_prevented);
    EXPECT_EQ(state.QUIT_REQUESTED.load(), c.flags.quit_requested) << "the run event changes no flag";
  }
  {  // close request of window "main"
    TaskState state;
    std::vector<ChatGptTaskGuard> guards;
    apply(state, c.flags, guards);
    FakeApp app;
    bool prevented = false;
    WindowEvent close{WindowEventKind::CloseRequested, Prevention(prevented)};
    window_event_hook(state, app, "main", close);
    EXPECT_TRUE(prevented) << "a close request never closes the window";
    EXPECT_EQ(!app.visible, c.close_hides);
    EXPECT_TRUE(app.exit_requests().empty());
    EXPECT_TRUE(app.emitted().empty()) << "nothing is sent to the page";
  }
  {  // decision "exit"
    TaskState state;
    std::vector<ChatGptTaskGuard> guards;
    apply(state, c.flags, guards);
    FakeApp app;
    Status<> done = window_close_decision(state, app, "exit");
    if (c.exit_decision_allowed) {
      EXPECT_TRUE(done.ok());
      EXPECT_TRUE(state.QUIT_REQUESTED.load());
      EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error(), kBusy);
      EXPECT_EQ(state.QUIT_REQUESTED.load(), c.flags.quit_requested) << "a refused exit raises nothing";
      EXPECT_TRUE(app.exit_requests().empty());
    }
  }
  {  // decisions "background", "cancel" and an unknown one leave every flag as it was
    for (const char* action : {"background", "cancel", "Exit", "exit ", ""}) {
      TaskState state;
      std::vector<ChatGptTaskGuard> guards;
      apply(state, c.flags, guards);
      FakeApp app;
      Status<> done = window_close_decision(state, app, action);
      const std::string a = action;
      if (a == "background") {
        EXPECT_TRUE(done.ok());
        EXPECT_FALSE(app.visible);
      } else if (a == "cancel") {
        EXPECT_TRUE(done.ok());
        EXPECT_TRUE(app.visible);
      } else {
        ASSERT_FALSE(done.ok()) << a;
        EXPECT_EQ(done.error(), "未知的关闭操作");
      }
      EXPECT_EQ(state.QUIT_REQUESTED.load(), c.flags.quit_requested) << a;
      EXPECT_EQ(state.SELF_UPDATE_ACTIVE.load(), c.flags.self_update) << a;
      EXPECT_EQ(state.RELAUNCH_PREPARED.load(), c.flags.relaunch_prepared) << a;
      EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), static_cast<std::uint64_t>(c.flags.tasks)) << a;
      EXPECT_TRUE(app.exit_requests().empty()) << a;
    }
  }
}

// (tasks, self-update, relaunch prepared, quit requested) -> exit prevented, close hides, "exit" allowed
INSTANTIATE_TEST_SUITE_P(
    Flags, ExitAndClosePolicy,
    ::testing::Values(
        PolicyCase{{0, false, false, false}, false, true, true},
        PolicyCase{{0, false, false, true}, false, false, true}, PolicyCase{{0, false, true, false}, false, true, true},
        PolicyCase{{1, false, false, false}, true, true, false},
        PolicyCase{{2, false, false, true}, true, false, false}, PolicyCase{{1, false, true, true}, true, false, false},
        PolicyCase{{0, true, false, false}, true, true, false}, PolicyCase{{0, true, false, true}, true, false, false},
        // a prepared relaunch lets the exit through, but the page's "exit" is still refused
        PolicyCase{{0, true, true, true}, false, false, false}, PolicyCase{{0, true, true, false}, false, true, false},
        PolicyCase{{1, true, true, true}, true, false, false}));

TEST(ClosePolicy, HidingFailuresAndAMissingWindow) {
  TaskState state;
  {
    FakeApp app;
    app.hide_error = "no surface";
    Status<> done = window_close_decision(state, app, "background");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "无法隐藏 Wrenlow：no surface");

    bool prevented = false;
    WindowEvent close{WindowEventKind::CloseRequested, Prevention(prevented)};
    window_event_hook(state, app, "main", close);
    EXPECT_TRUE(prevented) << "a failed hide still keeps the window";
  }
  {
    FakeApp app;
    app.window_exists = false;
    Status<> done = window_close_decision(state, app, "background");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "找不到 Wrenlow 主窗口");
    bool prevented = false;
    WindowEvent close{WindowEventKind::CloseRequested, Prevention(prevented)};
    window_event_hook(state, app, "main", close);
    EXPECT_TRUE(prevented);
    EXPECT_TRUE(app.log().empty());
  }
  {  // other window events and other run events pass untouched
    FakeApp app;
    state.ACTIVE_CHATGPT_TASKS.store(1);
    for (WindowEventKind kind : {WindowEventKind::Focused, WindowEventKind::Destroyed, WindowEventKind::Moved}) {
      WindowEvent event{kind, std::nullopt};
      window_event_hook(state, app, "main", event);
    }
    bool prevented = false;
    RunEvent ending{RunEventKind::Exit, 0, Prevention(prevented)};
    handle_run_event(state, app, ending);
    EXPECT_FALSE(prevented);
    EXPECT_TRUE(app.log().empty());
    state.ACTIVE_CHATGPT_TASKS.store(0);
  }
}

TEST(TaskFlags, SelfUpdateSwitchAndGuards) {
  TaskState state;
  std::optional<ChatGptTaskGuard> first(self_update_busy_guard(state).value());
  std::optional<ChatGptTaskGuard> second(self_update_busy_guard(state).value());
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 2u);

  Status<> on = set_self_update_active(state, true);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), "ChatGPT 正在下载或安装，请完成后再更新 Wrenlow");
  EXPECT_FALSE(state.SELF_UPDATE_ACTIVE.load());

  // Off always goes through and withdraws a prepared relaunch, tasks or not.
  prepare_app_relaunch(state);
  EXPECT_TRUE(state.RELAUNCH_PREPARED.load());
  EXPECT_TRUE(state.QUIT_REQUESTED.load());
  EXPECT_TRUE(set_self_update_active(state, false).ok());
  EXPECT_FALSE(state.RELAUNCH_PREPARED.load());
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 2u);

  // A moved guard gives back its unit once, from where it ends up.
  ChatGptTaskGuard moved = std::move(*first);
  first.reset();
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 2u);
  { ChatGptTaskGuard gone = std::move(moved); }
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 1u);
  second.reset();
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 0u);

  ASSERT_TRUE(set_self_update_active(state, true).ok());
  auto refused = self_update_busy_guard(state);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Wrenlow 正在更新，请完成后再操作 ChatGPT");
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 0u);

  // Switching on again withdraws the relaunch too.
  prepare_app_relaunch(state);
  ASSERT_TRUE(set_self_update_active(state, true).ok());
  EXPECT_FALSE(state.RELAUNCH_PREPARED.load());
}

TEST(TaskFlags, ABrokenLockFailsBothUsersForGood) {
  TaskState state;
  try {
    auto held = state.TASK_STATE_LOCK.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (int round = 0; round < 2; ++round) {
    auto guard = self_update_busy_guard(state);
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error(), "无法确认 Wrenlow 更新状态");
    for (bool active : {true, false}) {
      Status<> set = set_self_update_active(state, active);
      ASSERT_FALSE(set.ok());
      EXPECT_EQ(set.error(), "无法确认 ChatGPT 任务状态");
    }
  }
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 0u);
  EXPECT_FALSE(state.SELF_UPDATE_ACTIVE.load());
}

// Task threads keep taking guards while another thread flips the self-update on and off; at no
// moment may a live guard and an active self-update be seen together.
TEST(TaskFlags, GuardsAndSelfUpdateNeverOverlap) {
  TaskState state;
  std::atomic<bool> stop{false};
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> guards_taken{0};
  std::atomic<int> updates_on{0};

  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&] {
      while (!stop.load()) {
        auto guard = self_update_busy_guard(state);
        if (!guard.ok()) continue;
        holders.fetch_add(1);
        ++guards_taken;
        if (state.SELF_UPDATE_ACTIVE.load()) ++overlaps;
        std::this_thread::yield();
        if (state.SELF_UPDATE_ACTIVE.load()) ++overlaps;
        holders.fetch_sub(1);
      }
    });
  }
  std::thread updater([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (updates_on.load() < 2000 && std::chrono::steady_clock::now() < deadline) {
      if (set_self_update_active(state, true).ok()) {
        ++updates_on;
        if (holders.load() > 0 || state.ACTIVE_CHATGPT_TASKS.load() > 0) ++overlaps;
        std::this_thread::yield();
        if (holders.load() > 0 || state.ACTIVE_CHATGPT_TASKS.load() > 0) ++overlaps;
        if (!set_self_update_active(state, false).ok()) ++overlaps;
      }
    }
    stop.store(true);
  });
  updater.join();
  for (auto& t : tasks) t.join();

  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(guards_taken.load(), 0);
  EXPECT_GT(updates_on.load(), 0);
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 0u);
}

}  // namespace
}  // namespace wrenlow::app
