// The system's own message box (or, where there is none, standard error), after
// platform/error_dialog.cpp has looked for the file a test names. Private to src/platform: each
// system's body defines it.
#pragma once

#include <string_view>

namespace wrenlow::platform::internal {

void show_native_error_dialog(std::string_view title, std::string_view text);

}  // namespace wrenlow::platform::internal
