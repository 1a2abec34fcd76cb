#include "platform/error_dialog.h"

#include "platform/windows/win32.h"

namespace wrenlow::platform {

void show_error_dialog(std::string_view title, std::string_view text) {
  // No owner window: the launcher has none.
  ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace wrenlow::platform
