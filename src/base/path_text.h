// The one crossing between text and paths. Every text in the program is UTF-8; a path built from a
// plain std::string is read in the system's narrow code page, which on Windows is not UTF-8, so a
// Chinese user name would turn into mojibake. Build paths from text, and text from paths, only here.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace wrenlow {

// The path that UTF-8 text names (UTF-16 underneath on Windows, where a sequence that is not UTF-8
// becomes U+FFFD; on Linux the bytes are the name as they are).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, in its native separators. A Linux name that is not UTF-8 comes back as
// its bytes; a Windows name with a lone surrogate gets U+FFFD in its place.
std::string path_to_utf8(const std::filesystem::path& path);

// True when the path's text is exactly UTF-8 (path_to_utf8 then loses nothing).
bool path_has_utf8_form(const std::filesystem::path& path);

// std::fopen of a path in the path's own form (UTF-16 names on Windows); mode is an ASCII mode
// such as "rb". Null with errno set on failure, as std::fopen.
std::FILE* fopen_path(const std::filesystem::path& path, const char* mode);

}  // namespace wrenlow
