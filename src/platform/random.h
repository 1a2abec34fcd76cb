// The system's random source.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "base/uuid.h"

namespace wrenlow::platform {

// Fills `out` from the kernel's random source.
Status<> random_bytes(std::span<std::uint8_t> out);

// A fresh random version-4 UUID.
Result<Uuid> new_uuid_v4();
// Its 36-character lower-case hyphenated text.
Result<std::string> new_uuid_text();

}  // namespace wrenlow::platform
