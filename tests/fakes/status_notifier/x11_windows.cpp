#include "x11_windows.h"

#include <X11/Xatom.h>

namespace wrenlow_test {

Window main_window_of(Display* d, unsigned long pid) {
  if (!d) return 0;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  const Atom type_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", True);
  const Atom normal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", True);
  if (pid_atom == None) return 0;
  Window root_back = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_back, &parent, &children, &count)) return 0;
  Window best = 0;
  long best_area = -1;
  for (unsigned int i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &left, &data) !=
            Success ||
        !data) {
      continue;
    }
    const unsigned long owner = n == 1 ? *reinterpret_cast<unsigned long*>(data) : 0;
    XFree(data);
    if (owner != pid) continue;
    bool is_normal = type_atom == None;
    if (type_atom != None &&
        XGetWindowProperty(d, children[i], type_atom, 0, 8, False, XA_ATOM, &type, &format, &n, &left, &data) ==
            Success &&
        data) {
      for (unsigned long k = 0; k < n; ++k) is_normal = is_normal || reinterpret_cast<Atom*>(data)[k] == normal;
      XFree(data);
    }
    XWindowAttributes attrs;
    if (!is_normal || !XGetWindowAttributes(d, children[i], &attrs)) continue;
    const long area = long(attrs.width) * attrs.height;
    if (area > best_area) {
      best = children[i];
      best_area = area;
    }
  }
  if (children) XFree(children);
  return best;
}

void request_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

}  // namespace wrenlow_test
