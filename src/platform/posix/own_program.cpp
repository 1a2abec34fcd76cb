#include "platform/own_program.h"

#include "base/os_error.h"

namespace wrenlow::platform {

Result<std::filesystem::path> own_executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot find the program's own file: " + os_error_text(ec));
  return path;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void write_standard_streams_as_bytes() {}

}  // namespace wrenlow::platform
