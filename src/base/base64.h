// Base64 in the two forms the program exchanges: standard with padding (journal snapshots,
// header values, encoded commands) and URL-safe without padding (token payloads).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenlow {

// RFC 4648 standard alphabet, "=" padding to a multiple of four, no line breaks.
std::string base64_encode(std::string_view bytes);
// Accepts only the canonical text that base64_encode produces: a missing or extra "=", any
// character outside the alphabet (white space included) or non-zero bits after the data give none.
std::optional<std::string> base64_decode(std::string_view text);

// RFC 4648 section 5 alphabet ("-" and "_"), no padding.
std::string base64url_encode(std::string_view bytes);
// No "=" allowed, unused bits of the last character must be zero.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace wrenlow
