// Program files: one written by the program itself (the self-update's new executable), and ones
// unpacked from a package (the ChatGPT app's).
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

// Lets an existing program file unpacked from a package be run, as a Windows program file can be
// by its name alone: where files carry a run permission, whoever may read the file may now run it
// too. Only a regular file is changed (a link is refused, never followed).
Status<> allow_running(const std::filesystem::path& path);

}  // namespace wrenlow::platform
