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

}  // namespace wrenlow
