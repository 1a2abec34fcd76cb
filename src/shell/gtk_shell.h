// The application shell on GTK 3 and WebKitGTK 4.1: window "main" with the page served over the
// "wrenlow" scheme from the program's page files, the page's script bridge, and the tray. The
// program reaches it only through app/shell_port.h, and it knows nothing of the program but that.
#pragma once

#include <memory>
#include <string_view>

#include "app/shell_port.h"

namespace wrenlow::shell {

// The page's origin: a secure, CORS-enabled, local scheme of the shell's own.
inline constexpr std::string_view kPageScheme = "wrenlow";
inline constexpr std::string_view kPageOrigin = "wrenlow://localhost";

std::unique_ptr<app::ShellBuilder> make_gtk_shell_builder();

// Settles what WebKit reads only from the environment its helper processes inherit. Changes the
// environment, so it must run before any thread exists.
void prepare_web_engine_environment();

}  // namespace wrenlow::shell
