// The application shell on GTK 3 and WebKitGTK 4.1: window "main" with the page served from the
// embedded asset table over the "wrenlow" scheme, the page's IPC, the shell's plugin commands, the
// tray, single instance and the updater. The program reaches it only through app/shell_port.h.
#pragma once

#include <memory>

#include "app/shell_port.h"

namespace wrenlow::shell {

// The page's origin: a secure, CORS-enabled, local scheme of the shell's own.
inline constexpr std::string_view kPageScheme = "wrenlow";
inline constexpr std::string_view kPageOrigin = "wrenlow://localhost";

std::unique_ptr<app::ShellBuilder> make_gtk_shell_builder();

}  // namespace wrenlow::shell
