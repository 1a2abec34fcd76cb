#include "connect/stop_watch.h"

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
                            (static_cast<std::uint32_t>(seed[2]) << 16) |
                            (static_cast<std::uint32_t>(seed[3]) << 24) | 1u);
  }();
  return (generator() & 1u) != 0;
}

}  // namespace wrenlow::connect
