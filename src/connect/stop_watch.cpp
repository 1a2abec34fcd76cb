#include "connect/stop_watch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include "platform/random.h"

namespace wrenlow::connect {

bool draw_first_of_two() {
  thread_local std::minstd_rand generator = [] {
    std::array<std::uint8_t, 4> seed{};
    (void)platform::random_bytes(seed);
    return std::minstd_rand(static_cast<std::uint32_t>(seed[0]) | (static_cast<std::uint32_t>(seed[1]) << 8) |
                            (static_cast<std::uint32_t>(seed[2]) << 16) | (static_cast<std::uint32_t>(seed[3]) << 24) |
                            1u);
  }();
  return (generator() & 1u) != 0;
}

bool race_timer_against_stop(Duration timer, const StopFlag& stop, Duration cadence, Clock& clock) {
  StopWatch watch(stop, cadence, clock);
  const MonotonicTime deadline = clock.monotonic_now() + timer;
  for (;;) {
    const MonotonicTime now = clock.monotonic_now();
    const bool elapsed = now >= deadline;
    if (draw_first_of_two()) {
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
