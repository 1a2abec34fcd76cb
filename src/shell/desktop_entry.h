// The desktop parts of the program's start that the shell provides: the GTK shell, the application
// context over the embedded front end, and the two set-up steps of window "main" (caption style,
// then the tray). main() adds them to the start-up's parts before calling app::run.
#pragma once

#include <functional>
#include <string>

#include "app/startup.h"

namespace wrenlow::shell {

// `weixin_state` answers the `state` of `weixin_connect_status`; the tray reads it on every click.
// The tray's quit item raises QUIT_REQUESTED of `deps.tasks` (the process's own when unset) and
// then asks the shell to end the app with exit code 0.
void add_desktop_parts(app::StartupDeps& deps, std::function<std::string()> weixin_state);

}  // namespace wrenlow::shell
