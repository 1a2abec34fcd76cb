#include "base/uuid.h"

#include "base/text.h"

namespace wrenlow {

Uuid uuid_v4_from_random(std::array<std::uint8_t, 16> random) {
  Uuid uuid{random};
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

std::string uuid_simple(const Uuid& uuid) { return hex_lower(uuid.bytes); }

std::string uuid_hyphenated(const Uuid& uuid) {
  const std::string hex = uuid_simple(uuid);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace wrenlow
