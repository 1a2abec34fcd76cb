// The stop watch that the bridge's and the worker's waits race against: it looks at the stop flag
// at once, then again after every cadence, so a stop is seen at the latest one cadence after it
// was requested.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/stop.h"

namespace wrenlow::connect {

inline constexpr std::chrono::milliseconds kBridgeStopCadence{100};
inline constexpr std::chrono::milliseconds kWorkerStopCadence{50};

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

// Races `timer` against a stop watch of `cadence`: true when the stop won.
bool race_timer_against_stop(Duration timer, const StopFlag& stop, Duration cadence, Clock& clock);

// Which of two waits that are ready on the same poll reports: drawn fresh on every poll.
bool draw_first_of_two();

}  // namespace wrenlow::connect
