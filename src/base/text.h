// Text helpers shared by every module: UTF-8 checks, Unicode white space, ASCII case, hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlow {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (a scalar value: no surrogates, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// Decodes `bytes` as UTF-8, putting one U+FFFD in place of each maximal subpart of an ill-formed
// sequence, the way browsers decode. Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Trimming of Unicode White_Space at the start, the end or both ends. The input is read as UTF-8;
// bytes that do not decode are never white space, so they stop the trimming.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The non-empty pieces of `text` between runs of Unicode White_Space.
std::vector<std::string_view> split_white_space(std::string_view text);

// ASCII-only case mapping; every other byte is kept as it is.
char to_ascii_lower(char c);
char to_ascii_upper(char c);
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Full Unicode lower-casing of UTF-8 text under the root locale (no language-specific rules,
// context-sensitive final sigma); text that ICU cannot map comes back unchanged.
std::string to_unicode_lower(std::string_view text);

// The value of one hexadecimal digit of either case, or -1 for any other character.
int hex_digit_value(char c);

// Bytes as lower-case hexadecimal text, two digits a byte.
std::string hex_lower(std::string_view bytes);
std::string hex_lower(std::span<const std::uint8_t> bytes);

// "%41" -> "A". A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace wrenlow
