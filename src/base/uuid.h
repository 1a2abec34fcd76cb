// Version 4 UUIDs. The random bytes come from the platform (platform/random.h makes fresh ones);
// this file only shapes and writes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace wrenlow {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
};

// Sets the version (4) and variant (RFC 4122) bits of 16 random bytes.
Uuid uuid_v4_from_random(std::array<std::uint8_t, 16> random);

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case, 36 characters.
std::string uuid_hyphenated(const Uuid& uuid);
// The same 32 hexadecimal digits without hyphens.
std::string uuid_simple(const Uuid& uuid);

}  // namespace wrenlow
