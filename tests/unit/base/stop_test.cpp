#include "base/stop.h"

#include <gtest/gtest.h>

#include <thread>

namespace wrenlow {
namespace {

using std::chrono::milliseconds;

std::vector<Duration> ms(std::initializer_list<int> values) {
  std::vector<Duration> out;
  for (int v : values) out.push_back(milliseconds(v));
  return out;
}

TEST(StopWaitTest, SleepsInSlicesUntilTheTimeRunsOut) {
  struct Case {
    const char* name;
    int total_ms;
    int cadence_ms;
    std::vector<Duration> slices;
  };
  const Case cases[] = {
      {"even", 300, 100, ms({100, 100, 100})},          {"remainder", 250, 100, ms({100, 100, 50})},
      {"cadence_longer_than_total", 30, 100, ms({30})}, {"zero_total", 0, 100, {}},
      {"zero_cadence_sleeps_once", 40, 0, ms({40})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    StopFlag stop;
    const MonotonicTime start = clock.monotonic_now();
    EXPECT_FALSE(wait_or_stop(stop, milliseconds(c.total_ms), milliseconds(c.cadence_ms), clock));
    EXPECT_EQ(clock.sleeps(), c.slices);
    EXPECT_EQ(clock.monotonic_now() - start, milliseconds(c.total_ms));
  }
}

TEST(StopWaitTest, StopEndsTheWaitAtTheNextSlice) {
  ManualClock clock;
  StopFlag stop;
  int slices = 0;
  clock.on_sleep([&](Duration) {
    if (++slices == 3) stop.request();
  });
  EXPECT_TRUE(wait_or_stop(stop, std::chrono::minutes(10), milliseconds(50), clock));
  EXPECT_EQ(clock.sleeps(), ms({50, 50, 50}));
}

TEST(StopWaitTest, AlreadyStoppedOrPastDeadlineDoesNotSleep) {
  ManualClock clock;
  StopFlag stopped;
  stopped.request();
  EXPECT_TRUE(wait_or_stop(stopped, std::chrono::seconds(5), milliseconds(100), clock));

  StopFlag running;
  EXPECT_FALSE(wait_until_or_stop(running, clock.monotonic_now() - milliseconds(1), milliseconds(100), clock));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(ManualClockTest, AdvanceMovesBothClocks) {
  ManualClock clock;
  const MonotonicTime mono = clock.monotonic_now();
  const WallTime wall = clock.wall_now();
  clock.advance(std::chrono::seconds(90));
  EXPECT_EQ(clock.monotonic_now() - mono, std::chrono::seconds(90));
  EXPECT_EQ(clock.wall_now() - wall, std::chrono::seconds(90));
  EXPECT_TRUE(clock.sleeps().empty());
}

// The one wait on real time: a stop from another thread ends a long wait early.
TEST(StopWaitTest, RealClockStopFromAnotherThread) {
  StopFlag stop;
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.request();
  });
  EXPECT_TRUE(wait_or_stop(stop, std::chrono::minutes(5), milliseconds(10), system_clock()));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
}  // namespace wrenlow
