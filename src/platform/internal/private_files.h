// What each system's body answers for platform/private_files.cpp's walk up a folder path. Private
// to src/platform: each system's body defines these.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace wrenlow::platform::internal {

// True when a folder stands at `path`, false when nothing has that name; the system's text when
// something else stands there (a file: "not a folder"), when the path is empty ("no such file"), or
// when the look failed.
Result<bool> folder_stands(const std::filesystem::path& path);

// Whether a folder stands at `path` now.
bool names_folder(const std::filesystem::path& path);

}  // namespace wrenlow::platform::internal
