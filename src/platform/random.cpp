// UUIDs from the system's random source, the same on every system.
#include <array>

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

}  // namespace wrenlow::platform
