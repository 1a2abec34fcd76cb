// The desktop around the program for the end-to-end test: a tray host (the fake watcher on the
// session bus of DBUS_SESSION_BUS_ADDRESS) and the window manager's and the user's hands on the X
// display (close a window as a window manager does, type keys). Reads one command per line on
// standard input and answers each with one line:
//
//   wait-item SECONDS [KNOWN...]      -> "item SERVICE"  (an item registered that is not KNOWN)
//   call SERVICE METHOD X Y           -> "ok"            (Activate, ContextMenu, SecondaryActivate)
//   property SERVICE NAME             -> "value TEXT"    (the property printed as GVariant text)
//   close-window PID                  -> "ok N"          (WM_DELETE_WINDOW to the main window of PID)
//   window-state PID                  -> "mapped" | "unmapped" | "none"
//   keys KEYSYM...                    -> "ok"            (each key pressed and released)
//
// Failures answer "error TEXT". It prints "ready" once it owns the watcher's name.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_status_notifier_watcher.h"
#include "x11_windows.h"

namespace {

using namespace std::chrono_literals;
using wrenlow_test::FakeStatusNotifierWatcher;

Display* display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

Window main_window_of(unsigned long pid) { return wrenlow_test::main_window_of(display(), pid); }

std::string close_window(unsigned long pid) {
  Display* d = display();
  const Window w = main_window_of(pid);
  if (!w) return "error no window";
  wrenlow_test::request_close(d, w);
  return "ok 1";
}

std::string window_state(unsigned long pid) {
  const Window w = main_window_of(pid);
  if (!w) return "none";
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display(), w, &attrs)) return "none";
  return attrs.map_state == IsViewable ? "mapped" : "unmapped";
}

std::string keys(const std::vector<std::string>& names) {
  Display* d = display();
  if (!d) return "error no display";
  for (const std::string& name : names) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) return "error unknown key " + name;
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
  }
  XSync(d, False);
  return "ok";
}

std::string answer_of(FakeStatusNotifierWatcher& host, const std::shared_ptr<FakeStatusNotifierWatcher::Answer>& a,
                      const std::string& prefix) {
  if (!host.wait(a, 15s)) return "error no answer";
  const FakeStatusNotifierWatcher::Answer got = host.peek(a);
  if (!got.error.empty()) return "error " + got.error;
  return prefix.empty() ? "ok" : prefix + " " + got.printed;
}

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    std::cout << "error no session bus" << std::endl;
    return 1;
  }
  FakeStatusNotifierWatcher host(address);
  if (!host.owns_name(15s)) {
    std::cout << "error the watcher's name is taken" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    std::string reply = "error unknown command";
    if (verb == "wait-item" && !words.empty()) {
      const std::set<std::string> known(words.begin() + 1, words.end());
      auto item = host.wait_for_item(std::chrono::seconds(std::atoi(words[0].c_str())), known);
      reply = item ? "item " + *item : "error no item registered";
    } else if (verb == "call" && words.size() == 4) {
      auto a = host.call(words[0], words[1],
                         g_variant_new("(ii)", std::atoi(words[2].c_str()), std::atoi(words[3].c_str())));
      reply = answer_of(host, a, "");
    } else if (verb == "property" && words.size() == 2) {
      reply = answer_of(host, host.property(words[0], words[1]), "value");
    } else if (verb == "close-window" && words.size() == 1) {
      reply = close_window(std::strtoul(words[0].c_str(), nullptr, 10));
    } else if (verb == "window-state" && words.size() == 1) {
      reply = window_state(std::strtoul(words[0].c_str(), nullptr, 10));
    } else if (verb == "keys" && !words.empty()) {
      reply = keys(words);
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
