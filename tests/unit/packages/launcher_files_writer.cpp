// Writes the portable launcher files into the folder it is given, as the program it runs as (the
// tests copy it under the names they need): prints the launcher's path, or the failure's display
// text, and answers 0 or 1. With "--own-file-gone" first it deletes its own file before it writes, as a
// self-update leaves a running program.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/path_text.h"
#include "packages/error.h"
#include "packages/portable_launch_files.h"
#include "platform/own_program.h"

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--own-file-gone") {
    auto own = wrenlow::platform::own_executable_path();
    std::error_code ec;
    if (!own.ok() || !std::filesystem::remove(*own, ec)) return 2;
    first = 2;
  }
  if (argc != first + 1) return 2;
  auto written = wrenlow::packages::write_portable_launcher_files(wrenlow::path_from_utf8(argv[first]));
  const std::string said =
      written.ok() ? wrenlow::path_to_utf8(*written) : wrenlow::packages::display_package_error(written.error());
  std::fputs(said.c_str(), stdout);
  return written.ok() ? 0 : 1;
}
