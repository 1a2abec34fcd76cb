#include "base/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

namespace wrenlow {
namespace {

TEST(PoisonableMutexTest, HolderThatThrowsBreaksTheMutexButKeepsTheData) {
  PoisonableMutex<int> mutex(1);
  try {
    auto guard = mutex.lock();
    *guard = 2;
    throw std::runtime_error("holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.is_broken());
  auto guard = mutex.lock();
  EXPECT_TRUE(guard.broken());
  EXPECT_EQ(*guard, 2);
}

TEST(PoisonableMutexTest, NormalReleaseAndCaughtExceptionsLeaveItWhole) {
  PoisonableMutex<int> mutex;
  {
    auto guard = mutex.lock();
    try {
      throw std::runtime_error("handled inside the holder");
    } catch (const std::runtime_error&) {
    }
    *guard = 5;
  }
  EXPECT_FALSE(mutex.is_broken());
  EXPECT_FALSE(mutex.lock().broken());
}

// A lock taken and released entirely inside a destructor that runs during unwinding did not see
// its holder fail, so it must not break the mutex.
TEST(PoisonableMutexTest, LockUsedWhileAnotherExceptionUnwindsStaysWhole) {
  PoisonableMutex<> mutex;
  struct UsesLockOnDestruction {
    PoisonableMutex<>& mutex;
    ~UsesLockOnDestruction() { auto guard = mutex.lock(); }
  };
  try {
    UsesLockOnDestruction user{mutex};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_broken());
}

TEST(PoisonableMutexTest, BrokenHolderOnAnotherThread) {
  PoisonableMutex<std::vector<int>> mutex;
  std::thread worker([&] {
    try {
      auto guard = mutex.lock();
      guard->push_back(7);
      throw std::logic_error("worker failed");
    } catch (const std::logic_error&) {
    }
  });
  worker.join();
  auto guard = mutex.lock();
  EXPECT_TRUE(guard.broken());
  EXPECT_EQ(*guard, std::vector<int>{7});
}

TEST(PoisonableMutexTest, TryLockRefusesWhileHeldAndReportsBroken) {
  PoisonableMutex<int> mutex;
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  std::thread holder([&] {
    auto guard = mutex.lock();
    std::unique_lock lock(m);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  EXPECT_FALSE(mutex.try_lock().has_value());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();

  std::optional<PoisonableMutex<int>::Guard> guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(guard->broken());
  guard.reset();

  try {
    auto g = mutex.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(guard->broken());
}

TEST(PoisonableMutexTest, SerialisesHolders) {
  PoisonableMutex<long> mutex(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        auto guard = mutex.lock();
        const long seen = *guard;
        *guard = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*mutex.lock(), 8 * 5000);
}

}  // namespace
}  // namespace wrenlow
