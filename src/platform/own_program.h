// The running program's own executable file: what a restart starts again and what a self-update
// replaces.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace wrenlow::platform {

// The file as the system started it, with links resolved. Read it at start: once an update has
// renamed a new file over it, the system names the running program's file as deleted.
Result<std::filesystem::path> own_executable_path();

// The program's command line as UTF-8 texts, the program path first. On Windows it is read from the
// system's own UTF-16 command line (split by CommandLineToArgvW's rules): main's argv holds it in
// the ANSI code page, where a name the code page cannot write (or any name, read as UTF-8) is lost.
// Elsewhere it is argv as it is.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Standard output and standard error carry the bytes written to them unchanged: on Windows the C
// runtime's text mode would end every line with CR LF where the program's lines end with a line
// feed. Elsewhere they already do.
void write_standard_streams_as_bytes();

}  // namespace wrenlow::platform
