// Replaces a file (a rollout, a copy, the thread journal) so that at every moment its name holds
// either the old bytes or the new ones, never nothing, and the new bytes are on disk before they
// take the name.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace wrenlow::codex_home {

Status<> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace wrenlow::codex_home
