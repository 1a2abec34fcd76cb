// UUIDs from the system's random source, the same on every system.
#include <array>
#include <cstdint>
#include <random>

#include "platform/random.h"

namespace wrenlow::platform {

Result<Uuid> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  WRENLOW_TRY_STATUS(random_bytes(bytes));
  return uuid_v4_from_random(bytes);
}

Result<std::string> new_uuid_text() {
  WRENLOW_TRY(const Uuid uuid, new_uuid_v4());
  return uuid_hyphenated(uuid);
}

bool draw_first_of_two() {
  thread_local std::minstd_rand generator = [] {
    std::array<std::uint8_t, 4> seed{};
    (void)random_bytes(seed);
    return std::minstd_rand(static_cast<std::uint32_t>(seed[0]) | (static_cast<std::uint32_t>(seed[1]) << 8) |
                            (static_cast<std::uint32_t>(seed[2]) << 16) | (static_cast<std::uint32_t>(seed[3]) << 24) |
                            1u);
  }();
  return (generator() & 1u) != 0;
}

}  // namespace wrenlow::platform
