// The secret limits and the name checks the credential store keeps on every platform.
#include <cstdint>

#include "platform/credentials.h"
#include "platform/internal/credentials.h"

namespace wrenlow::platform {

std::optional<std::size_t> utf16_length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  while (i < text.size()) {
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t next = byte(i + k);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || (code >= 0xD800 && code <= 0xDFFF) ||
        code > 0x10FFFF) {
      return std::nullopt;
    }
    units += code >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

namespace internal {
namespace {

bool names_usable(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos && utf16_length(name).has_value();
}

}  // namespace

std::optional<CredentialError> refuse_unusable_names(std::string_view service, std::string_view user) {
  if (!names_usable(service) || !names_usable(user)) {
    return CredentialError{CredentialFailure::Other, "unusable credential name"};
  }
  return std::nullopt;
}

}  // namespace internal

}  // namespace wrenlow::platform
