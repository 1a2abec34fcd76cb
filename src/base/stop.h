// A stop request shared between a worker and whoever may end it, and waits that notice it.
// Waits sleep in slices of a fixed cadence and look at the flag between slices, so a stop is
// seen within one cadence.
#pragma once

#include <atomic>

#include "base/clock.h"

namespace wrenlow {

class StopFlag {
 public:
  void request() { requested_.store(true, std::memory_order_release); }
  bool is_requested() const { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
};

// Sleeps for `total` in slices of at most `cadence`. True when a stop was requested (before or
// during the wait), false when the time ran out without one.
bool wait_or_stop(const StopFlag& stop, Duration total, Duration cadence, Clock& clock);
// The same up to a monotonic deadline.
bool wait_until_or_stop(const StopFlag& stop, MonotonicTime deadline, Duration cadence, Clock& clock);

// What a wait that races something else against a stop polls: it looks at the flag at once, then
// again after every cadence, so a stop is seen at the latest one cadence after it was requested.
class StopWatch {
 public:
  StopWatch(const StopFlag& flag, Duration cadence, Clock& clock = system_clock())
      : flag_(&flag), cadence_(cadence), clock_(&clock), next_check_(clock.monotonic_now()) {}

  // One poll: true when the flag was seen set now. Between checks the watch is pending.
  bool poll() {
    const MonotonicTime now = clock_->monotonic_now();
    if (now < next_check_) return false;
    if (flag_->is_requested()) return true;
    next_check_ = now + cadence_;
    return false;
  }
  // When the next poll may see the flag.
  MonotonicTime next_check() const { return next_check_; }
  Clock& clock() const { return *clock_; }

 private:
  const StopFlag* flag_;
  Duration cadence_;
  Clock* clock_;
  MonotonicTime next_check_;
};

}  // namespace wrenlow
