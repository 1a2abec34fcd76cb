#include "platform/error_dialog.h"

#include <fstream>
#include <string>

#include "base/path_text.h"
#include "platform/environment.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {

void show_error_dialog(std::string_view title, std::string_view text) {
  if (const auto file = environment_variable(kErrorDialogFileVariable)) {
    std::ofstream out(path_from_utf8(*file), std::ios::binary | std::ios::trunc);
    out << title << '\n' << text;
    if (out.flush()) return;
  }
  // No owner window: the launcher has none.
  ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace wrenlow::platform
