#include "connect/stop_watch.h"

#include <algorithm>

#include "platform/random.h"

namespace wrenlow::connect {

bool race_timer_against_stop(Duration timer, const StopFlag& stop, Duration cadence, Clock& clock) {
  StopWatch watch(stop, cadence, clock);
  const MonotonicTime deadline = clock.monotonic_now() + timer;
  for (;;) {
    const MonotonicTime now = clock.monotonic_now();
    const bool elapsed = now >= deadline;
    if (platform::draw_first_of_two()) {
      if (watch.poll()) return true;
      if (elapsed) return false;
    } else {
      if (elapsed) return false;
      if (watch.poll()) return true;
    }
    clock.sleep_for(std::min(deadline, watch.next_check()) - clock.monotonic_now());
  }
}

}  // namespace wrenlow::connect
