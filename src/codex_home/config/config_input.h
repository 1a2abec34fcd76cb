// The checks on the gateway configuration the page asks for. Their messages are English and are
// shown as they are.
#pragma once

#include <string_view>

#include "base/result.h"
#include "records/login_session.h"

namespace wrenlow::codex_home {

// Stops at the first failing field, in the order URL, model, provider, device token.
// `allow_real_write` is not looked at.
Status<> validate_config_input(const records::WriteRealCodexConfigInput& input);

// True when some character is not an ASCII letter, digit, "-" or "_" (the empty text: false).
bool provider_has_invalid_char(std::string_view provider);

// U+0000 to U+001F or U+007F to U+009F somewhere in the UTF-8 text.
bool has_control_character(std::string_view text);

}  // namespace wrenlow::codex_home
