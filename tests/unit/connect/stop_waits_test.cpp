// The stop-aware waits on a hand-driven clock: cadences, stops before and during a wait, and
// either outcome when both waits are ready at once.
#include <gtest/gtest.h>

#include <set>

#include "connect/mod/bridge_waits.h"
#include "connect/worker/worker_waits.h"

namespace wrenlow::connect {
namespace {

using namespace std::chrono_literals;

TEST(StopWaits, TimersRunOutInSlicesOfTheirCadence) {
  struct Case {
    std::function<bool(const StopFlag&, ManualClock&)> wait;  // true: stopped
    Duration cadence;
  };
  const Case cases[] = {
      {[](const StopFlag& s, ManualClock& c) { return sleep_until_stopped(2s, s, c) == SleepOutcome::kStopped; },
       100ms},
      {[](const StopFlag& s, ManualClock& c) { return wait_until_stopped(3s, s, c) == WaitOutcome::kStopped; }, 50ms},
  };
  for (const Case& c : cases) {
    StopFlag stop;
    ManualClock clock;
    const MonotonicTime start = clock.monotonic_now();
    EXPECT_FALSE(c.wait(stop, clock));
    const auto sleeps = clock.sleeps();
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [&](Duration d) { return d <= c.cadence; }));
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(*std::max_element(sleeps.begin(), sleeps.end()), c.cadence) << "the flag is looked at once a cadence";
    EXPECT_EQ(clock.monotonic_now() - start, c.cadence == 100ms ? Duration(2s) : Duration(3s));

    // A stop set during the wait is seen at the next look, at most one cadence later.
    StopFlag later;
    ManualClock clock2;
    const MonotonicTime start2 = clock2.monotonic_now();
    clock2.on_sleep([&](Duration) {
      if (clock2.monotonic_now() - start2 >= 230ms) later.request();
    });
    EXPECT_TRUE(c.wait(later, clock2));
    EXPECT_LE(clock2.monotonic_now() - start2, 230ms + c.cadence);
  }
}

TEST(StopWaits, AStopAlreadySetWinsTheFirstPollUnlessTheTimerIsReadyToo) {
  StopFlag stop;
  stop.request();
  ManualClock clock;
  EXPECT_EQ(sleep_until_stopped(2s, stop, clock), SleepOutcome::kStopped);
  EXPECT_EQ(wait_until_stopped(3s, stop, clock), WaitOutcome::kStopped);
  EXPECT_TRUE(clock.sleeps().empty());

  std::set<SleepOutcome> seen;
  for (int i = 0; i < 200 && seen.size() < 2; ++i) seen.insert(sleep_until_stopped(0s, stop, clock));
  EXPECT_EQ(seen.size(), 2u) << "both ready at once: either may be reported";
}

}  // namespace
}  // namespace wrenlow::connect
