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

// Which of two waits that are ready on the same poll reports: drawn fresh on every poll, so that
// neither always wins a tie.
bool draw_first_of_two();

}  // namespace wrenlow::platform
