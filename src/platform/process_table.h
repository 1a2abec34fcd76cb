// The system's process table, and ending a process this program did not start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process_id.h"

namespace wrenlow::platform {

struct ProcessEntry {
  ProcessId pid;
  ProcessId parent_pid;
  std::string name;                           // executable file name
  std::optional<std::filesystem::path> path;  // full executable path, where readable
};

// Every process currently running. A process that has ended is not listed, also while its parent
// has not yet collected its exit status.
std::vector<ProcessEntry> list_processes();

// Every process descending from `pid` through parent links, nearest first.
std::vector<ProcessId> process_descendants(ProcessId pid);

// Ends a running process and everything it started, the way `Child::kill_tree` ends a child: the
// descendants are collected while frozen, so none can slip away by forking, then all of them are
// killed, with every process group one of them leads. The process is not waited for: whoever
// started it collects its exit status. Fails with the system's text when the process itself
// cannot be ended (it is gone, or not this user's); what befalls a descendant is not reported.
// This program itself and the system's first process are refused. (On Windows this is
// "taskkill /F /T /PID <id>", started by its full path under System32 so that no program of the
// same name elsewhere on the search path can stand in for it.)
Status<> end_process_tree(ProcessId pid);

}  // namespace wrenlow::platform
