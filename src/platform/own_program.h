// The running program's own executable file: what a restart starts again and what a self-update
// replaces.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace wrenlow::platform {

// The file as the system started it, with links resolved. Read it at start: once an update has
// renamed a new file over it, the system names the running program's file as deleted.
Result<std::filesystem::path> own_executable_path();

}  // namespace wrenlow::platform
