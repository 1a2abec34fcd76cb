// Text placed inside TOML basic strings ("..."), wherever this program writes a value into a
// Codex config.toml.
#pragma once

#include <string>
#include <string_view>

namespace wrenlow::codex_home {

// One character as it must appear inside a TOML basic string.
std::string escape_toml_char(char32_t c);

// The text made safe between the quotes of a TOML basic string (the quotes are not added).
// Input is UTF-8; a byte that does not start a valid sequence is copied unchanged.
std::string escape_toml_basic_string(std::string_view text);

// The text as a complete TOML basic string, quotes included.
std::string toml_basic_string(std::string_view text);

// A key as TOML text: bare when it may stand bare, else a quoted basic string.
std::string toml_key_text(std::string_view key);

}  // namespace wrenlow::codex_home
