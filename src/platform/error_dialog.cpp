// The file a test names takes the message instead of the system's box, on every system.
#include "platform/error_dialog.h"

#include <fstream>
#include <string>

#include "base/path_text.h"
#include "platform/environment.h"
#include "platform/internal/error_dialog.h"

namespace wrenlow::platform {

void show_error_dialog(std::string_view title, std::string_view text) {
  if (const auto file = environment_variable(kErrorDialogFileVariable)) {
    std::ofstream out(path_from_utf8(*file), std::ios::binary | std::ios::trunc);
    out << title << '\n' << text;
    if (out.flush()) return;
  }
  internal::show_native_error_dialog(title, text);
}

}  // namespace wrenlow::platform
