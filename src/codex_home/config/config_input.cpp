#include "codex_home/config/config_input.h"

#include "base/text.h"
#include "base/web_url.h"

namespace wrenlow::codex_home {
namespace {

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are the two-byte forms C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool provider_has_invalid_char(std::string_view provider) {
  for (char c : provider) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return true;
  }
  return false;
}

Status<> validate_config_input(const records::WriteRealCodexConfigInput& input) {
  switch (check_gateway_url(trim_white_space(input.gateway_base_url))) {
    case GatewayUrlVerdict::Invalid:
      return err("Gateway base URL is invalid");
    case GatewayUrlVerdict::NotHttps:
      return err("Gateway must use HTTPS");
    case GatewayUrlVerdict::Components:
      return err("Gateway base URL contains unsupported components");
    case GatewayUrlVerdict::Ok:
      break;
  }
  if (blank(input.model) || input.model.size() > 128 || has_control_character(input.model)) {
    return err("Model is invalid");
  }
  if (blank(input.provider) || input.provider.size() > 64 || provider_has_invalid_char(input.provider)) {
    return err("Provider is invalid");
  }
  if (blank(input.device_token) || input.device_token.size() > 4096 || has_control_character(input.device_token)) {
    return err("Device token is invalid");
  }
  return Ok{};
}

}  // namespace wrenlow::codex_home
