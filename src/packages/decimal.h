// Unsigned decimal numbers as the package formats write them.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace wrenlow::packages {

// An optional single "+", then one or more ASCII digits and nothing else, within 64 bits. The
// error names why not: "empty text", "invalid digit" or "number too large".
Result<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace wrenlow::packages
