// What closing window "main" and asking the app to exit do. Closing never ends the program: it
// hides the window to the tray (or, once a quit was asked for, leaves it as it is). An exit is held
// back while a ChatGPT-app task runs, or while a self-update runs that has not yet prepared its
// relaunch. All of this runs on the UI thread.
#pragma once

#include <string_view>

#include "app/shell_port.h"
#include "app/task_flags.h"
#include "base/result.h"

namespace wrenlow::app {

// Always succeeds without doing anything: a close request hides the window at once, so nothing is
// ever held back for the page to decide.
inline void window_close_pending() {}

// The page's choice after a close: "exit", "background" or "cancel", compared whole and
// case-sensitively.
Status<> window_close_decision(TaskState& state, AppHandle& app, std::string_view action);

// Whether to prevent a close of window "main" (always), hiding it first unless a quit was asked.
bool intercept_close_request(TaskState& state, AppHandle& app);

// Listener for every window's events; acts on close requests only.
void window_event_hook(TaskState& state, AppHandle& app, std::string_view label, WindowEvent& event);

// The event loop's run-event callback; acts on exit requests only.
void handle_run_event(TaskState& state, AppHandle& app, RunEvent& event);

}  // namespace wrenlow::app
