#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/executor.h"
#include "app/task_flags.h"

namespace wrenlow::app {
namespace {

using namespace std::chrono_literals;

// Waits (generously) until `pred` holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10'000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Jobs that hold until released, counting how many run at once.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> finished{0};

  void enter() {
    int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return open; });
    --running;
    ++finished;
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(ThreadPool, GrowsOnDemandUpToItsBoundAndRetiresIdleThreads) {
  ThreadPool pool({4, 50ms});
  Gate gate;
  for (int i = 0; i < 10; ++i) pool.submit([&] { gate.enter(); });
  ASSERT_TRUE(eventually([&] { return gate.running.load() == 4; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.running.load(), 4) << "never more threads than the bound";
  EXPECT_EQ(pool.thread_count(), 4u);
  gate.release();
  ASSERT_TRUE(eventually([&] { return gate.finished.load() == 10; }));
  EXPECT_EQ(gate.peak.load(), 4);
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << "idle threads retire";

  // After retiring, the pool starts threads again for new work.
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(ThreadPool, AThrowingJobLeavesThePoolWorking) {
  ThreadPool pool({1, 1000ms});
  pool.submit([] { throw std::runtime_error("boom"); });
  std::promise<int> next;
  pool.submit([&] { next.set_value(7); });
  auto f = next.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

// Runs `work` through run_blocking and waits here for what the job hands over.
template <class F>
Result<int> run_and_wait(Executor& executor, const char* format, F work) {
  auto answer = std::make_shared<std::promise<Result<int>>>();
  auto future = answer->get_future();
  run_blocking(executor, format, std::move(work), [answer](Result<int> r) { answer->set_value(std::move(r)); });
  if (future.wait_for(10s) != std::future_status::ready) return err("no answer");
  return future.get();
}

TEST(RunBlocking, PassesResultsOnAndNamesAbnormalEnds) {
  Executor executor({{2, 100ms}, {2, 100ms}});
  struct Case {
    const char* name;
    std::function<Result<int>()> work;
    const char* format;
    bool ok;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"value", [] { return Result<int>(5); }, "安装任务失败: {}", true, ""},
      {"own error", [] { return Result<int>(err("无法读取设备信息")); }, "安装任务失败: {}", false, "无法读取设备信息"},
      {"throws", []() -> Result<int> { throw std::runtime_error("disk on fire"); }, "安装任务失败: {}", false,
       "安装任务失败: blocking job failed: disk on fire"},
      {"throws a non-exception", []() -> Result<int> { throw 42; }, "更新任务失败: {}", false,
       "更新任务失败: blocking job failed: unknown error"},
      {"fixed text", []() -> Result<int> { throw std::runtime_error("x"); }, "无法安全保存账号", false,
       "无法安全保存账号"},
  };
  for (const Case& c : cases) {
    Result<int> r = run_and_wait(executor, c.format, c.work);
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*r, 5) << c.name;
    } else {
      EXPECT_EQ(r.error(), c.text) << c.name;
    }
  }
}

// Whatever the work holds is let go before its answer arrives: a caller that has the answer of a
// ChatGPT task must find the task's slot given back (an exit right after it is not held back).
TEST(RunBlocking, TheWorkIsReleasedBeforeItsAnswer) {
  Executor executor({{1, 100ms}, {1, 100ms}});
  for (bool throws : {false, true}) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    struct SlowRelease {
      std::shared_ptr<std::atomic<bool>> flag;
      ~SlowRelease() {
        if (!flag) return;
        std::this_thread::sleep_for(30ms);
        flag->store(true);
      }
      SlowRelease(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
      SlowRelease(SlowRelease&& o) noexcept : flag(std::move(o.flag)) {}
    };
    auto seen = std::make_shared<std::promise<bool>>();
    run_blocking(
        executor, "安装任务失败: {}",
        [held = SlowRelease(released), throws]() -> Result<int> {
          if (throws) throw std::runtime_error("x");
          return 1;
        },
        [seen, released](Result<int>) { seen->set_value(released->load()); });
    auto f = seen->get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(f.get()) << (throws ? "after a throw" : "after a value");
  }
}

// The caller is not held while the work runs: a hundred jobs that wait on one latch all run at
// once, and each answers from its own thread once the latch opens.
TEST(RunBlocking, TheCallerNeverWaitsForTheWork) {
  Executor executor;
  Gate gate;
  std::atomic<int> answered{0};
  std::atomic<bool> handed_over{false};
  std::thread caller([&] {
    for (int i = 0; i < 100; ++i) {
      run_blocking(
          executor, "安装任务失败: {}",
          [&gate]() -> Result<int> {
            gate.enter();
            return 1;
          },
          [&answered](Result<int> r) { answered += r.ok() ? 1 : 0; });
    }
    handed_over = true;
  });
  EXPECT_TRUE(eventually([&] { return handed_over.load() && gate.running.load() == 100; }))
      << gate.running.load() << " running, all handed over: " << handed_over.load();
  EXPECT_EQ(answered.load(), 0);
  gate.release();
  caller.join();
  EXPECT_TRUE(eventually([&] { return answered.load() == 100; }));
}

// A job dropped before it runs (the pool is going away) answers the cancelled text and releases
// what it holds, such as a ChatGPT task guard, before that answer.
TEST(RunBlocking, ADroppedJobIsCancelledAndReleasesItsGuard) {
  TaskState state;
  auto executor = std::make_unique<Executor>(ExecutorOptions{{1, 100ms}, {1, 100ms}});
  Gate gate;
  executor->blocking_pool().submit([&] { gate.enter(); });  // occupies the only thread
  ASSERT_TRUE(eventually([&] { return gate.running.load() == 1; }));

  auto answer = std::make_shared<std::promise<std::pair<Result<int>, std::uint64_t>>>();
  ChatGptTaskGuard guard = self_update_busy_guard(state).value();
  run_blocking(
      *executor, "安装任务失败: {}", [g = std::move(guard)]() -> Result<int> { return 1; },
      [answer, &state](Result<int> r) {
        answer->set_value({std::move(r), state.ACTIVE_CHATGPT_TASKS.load()});
      });
  EXPECT_EQ(state.ACTIVE_CHATGPT_TASKS.load(), 1u) << "the queued job holds the guard";

  std::thread destroyer([&] { executor.reset(); });
  auto f = answer->get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto [r, tasks_at_answer] = f.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "安装任务失败: blocking job was cancelled");
  EXPECT_EQ(tasks_at_answer, 0u) << "the guard went before the answer";
  gate.release();
  destroyer.join();
}

}  // namespace
}  // namespace wrenlow::app
