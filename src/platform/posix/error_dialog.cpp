#include "platform/error_dialog.h"

#include <cstdio>
#include <string>

namespace wrenlow::platform {

void show_error_dialog(std::string_view title, std::string_view text) {
  const std::string message = std::string(title) + ": " + std::string(text) + "\n";
  (void)std::fwrite(message.data(), 1, message.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace wrenlow::platform
