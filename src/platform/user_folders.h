// The user's folders from the live environment (rules in base/paths.h).
#pragma once

#include <filesystem>

#include "base/result.h"

namespace wrenlow::platform {

Result<std::filesystem::path> user_home_dir();
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> codex_home_dir();

}  // namespace wrenlow::platform
