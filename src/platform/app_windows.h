// The ChatGPT app's top-level windows as the system lists them, and the few things the program
// asks of them: close, restore, bring to the front. (On Windows: EnumWindows and window
// messages.) This system has no such windows; here they live in a registry folder, which the
// program is given as configuration and the app (in tests, the fake app) fills with one file per
// window, "<id>.window", of lines "pid N", "class NAME", "visible 0|1", "owner ID|0",
// "iconic 0|1", and per child window "child TEXT" or "hung" (a child that does not answer).
// A close request is a file "<id>.close"; every request is also a line of "requests.log"
// ("close ID", "restore ID", "front ID"). Without a folder there are no windows.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process_id.h"

namespace wrenlow::platform {

// Where the windows are listed. On Windows the system lists them and this goes unread; here it is
// the registry folder, and an empty one means that there are no windows.
struct WindowRegistry {
  std::filesystem::path folder;
};

struct WindowId {
  std::uint64_t value = 0;
  auto operator<=>(const WindowId&) const = default;
};

struct TopLevelWindow {
  WindowId id;
  ProcessId pid;  // the process that owns the window
  std::string class_name;
  bool visible = false;
  std::optional<WindowId> owner;
  bool iconic = false;  // minimised
};

// Every top-level window, in the system's order.
std::vector<TopLevelWindow> list_top_level_windows(const WindowRegistry& registry);

// The texts of the window's child windows that answer within 50 ms with a text that is not
// empty, in child order; a child that is hung or has no text contributes nothing.
std::vector<std::string> child_window_texts(const WindowRegistry& registry, WindowId window);

// Asks the window to close, without waiting for an answer.
Status<> post_close_request(const WindowRegistry& registry, WindowId window);
// Restores a minimised window; brings a window to the front. Outcomes are not reported.
void restore_window(const WindowRegistry& registry, WindowId window);
void bring_window_to_front(const WindowRegistry& registry, WindowId window);

}  // namespace wrenlow::platform
