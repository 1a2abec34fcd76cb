#include "base/stop.h"

#include <algorithm>

namespace wrenlow {

bool wait_until_or_stop(const StopFlag& stop, MonotonicTime deadline, Duration cadence, Clock& clock) {
  while (!stop.is_requested()) {
    const MonotonicTime now = clock.monotonic_now();
    if (now >= deadline) return false;
    const Duration remaining = deadline - now;
    clock.sleep_for(cadence > Duration::zero() ? std::min(cadence, remaining) : remaining);
  }
  return true;
}

bool wait_or_stop(const StopFlag& stop, Duration total, Duration cadence, Clock& clock) {
  return wait_until_or_stop(stop, clock.monotonic_now() + total, cadence, clock);
}

}  // namespace wrenlow
