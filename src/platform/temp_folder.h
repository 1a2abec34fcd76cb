// The process's temporary folder.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace wrenlow::platform {

// Where this process keeps short-lived files (GetTempPathW on Windows; TMPDIR, else /tmp, here).
Result<std::filesystem::path> temporary_folder();

}  // namespace wrenlow::platform
