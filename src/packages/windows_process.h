// The ChatGPT app's running processes, found by where their executable lies (an install root), and
// its windows: whether it runs or shows a window, bringing its window to the front, closing it for
// good before its files are replaced, and recognising a fresh start's main window or the dialog
// in which it reports that it failed to start. Every call works on a fresh look at the process
// table taken at the moment of the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/error.h"
#include "packages/records.h"
#include "platform/app_windows.h"
#include "platform/process_handle.h"
#include "platform/process_table.h"

namespace wrenlow::packages {

// One process found under an install root; dropping it closes its hold.
struct ManagedInstallProcess {
  platform::ProcessHandle handle;
  std::uint32_t pid = 0;
  bool can_terminate = false;
};

// The comparable form of a path: resolved where it exists, backslashes, full Unicode lower case,
// the verbatim prefixes folded, no trailing backslash.
std::string normalize_process_path(std::string_view path);
// True when both normalised forms are non-empty and the path is the root or lies inside it.
bool path_is_under(std::string_view path, std::string_view root);

// The message of a process table that could not be read: the step that failed, then the system's text.
std::string snapshot_failure_text(const platform::ProcessListError& failure);

// The processes whose executable lies under the root, in table order, this program excluded; a
// table that cannot be read fails with snapshot_failure_text.
PackageResult<std::vector<ManagedInstallProcess>> find_processes_under(std::string_view root);

PackageResult<bool> is_app_running_under(std::string_view root);
// A visible top-level window without an owner belongs to a process under the root.
PackageResult<bool> app_window_visible_under(const platform::WindowRegistry& windows, std::string_view root);
// Restores and brings to the front the first such window under the install's path; false when
// there is none.
PackageResult<bool> focus_installed_app_window(const platform::WindowRegistry& windows,
                                               const InstalledWindowsCodex& install);

// The waits of a shutdown; only tests shorten them.
struct ShutdownTiming {
  std::chrono::milliseconds grace_unit{1000};  // one second of `grace_seconds`
  std::chrono::milliseconds force_wait{15000};
  std::chrono::milliseconds poll{250};
};

// On success no process under the root runs any more. With a grace period the processes' windows
// in `windows` are asked to close first.
PackageStatus shut_down_app_under(std::uint64_t grace_seconds, std::string_view root,
                                  const platform::WindowRegistry& windows, const ShutdownTiming& timing = {});

// The state of the start-up window test for the process that was launched.
struct StartupWindowProbe {
  std::uint32_t pid = 0;
  bool main_window_shown = false;
  std::optional<std::string> failure_text;
};

// The per-window test; `find_startup_windows` runs it over every top-level window.
void find_startup_window(const platform::WindowRegistry& windows, const platform::TopLevelWindow& window,
                         StartupWindowProbe& probe);
void find_startup_windows(const platform::WindowRegistry& windows, StartupWindowProbe& probe);

}  // namespace wrenlow::packages
