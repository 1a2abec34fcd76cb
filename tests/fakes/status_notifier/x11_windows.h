// A process's main window on an X display, and the close request a window manager sends when the
// user closes a window: what the tests' desktop tool and the footprint benchmark do as the desktop.
#pragma once

#include <X11/Xlib.h>

namespace wrenlow_test {

// The largest of the process's top-level windows of the normal kind, or 0.
Window main_window_of(Display* display, unsigned long pid);

// WM_DELETE_WINDOW, as a window manager sends it.
void request_close(Display* display, Window window);

}  // namespace wrenlow_test
