// Reading a whole file, telling "there is no such file" apart from a file that cannot be read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace wrenlow::codex_home {

// The file's bytes; none when the path does not exist; else the system error number.
Result<std::optional<std::string>, int> read_whole_file(const std::filesystem::path& path);

}  // namespace wrenlow::codex_home
