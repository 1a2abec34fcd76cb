// A whole small file as UTF-8 text (an install root's AppxManifest.xml).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wrenlow::packages {

// None when the file cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_text_file(const std::filesystem::path& path);

}  // namespace wrenlow::packages
