// A program file written by the program itself (the self-update's new executable).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace wrenlow::platform {

// Writes `bytes` into a new file at `path` that may be run as a program: its owner may read,
// write and run it, everyone else read and run it, as an installed program's file. Nothing may
// have the name yet (a link there is never followed). The file is flushed to disk before this
// answers; on a failure nothing of it is left.
Status<> write_new_executable_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace wrenlow::platform
