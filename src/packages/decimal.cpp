#include "decimal.h"

#include <limits>

namespace wrenlow::packages {

Result<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return err("empty text");
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return err("invalid digit");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return err("invalid digit");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return err("number too large");
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace wrenlow::packages
