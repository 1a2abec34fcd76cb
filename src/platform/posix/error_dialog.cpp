#include "platform/error_dialog.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "base/path_text.h"
#include "platform/environment.h"

namespace wrenlow::platform {

void show_error_dialog(std::string_view title, std::string_view text) {
  if (const auto file = environment_variable(kErrorDialogFileVariable)) {
    std::ofstream out(path_from_utf8(*file), std::ios::binary | std::ios::trunc);
    out << title << '\n' << text;
    if (out.flush()) return;
  }
  const std::string message = std::string(title) + ": " + std::string(text) + "\n";
  (void)std::fwrite(message.data(), 1, message.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace wrenlow::platform
