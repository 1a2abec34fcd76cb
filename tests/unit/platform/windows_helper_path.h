// Where the Windows tests find their child program: beside the test program itself, so that the
// built tests can be copied to a Windows machine and run there as they are.
#pragma once

#include <string>

#include "base/path_text.h"
#include "platform/own_program.h"

namespace wrenlow::testing {

inline std::string windows_helper() {
  auto own = platform::own_executable_path();
  return own.ok() ? path_to_utf8(own->parent_path() / "platform_windows_helper.exe") : std::string();
}

}  // namespace wrenlow::testing
