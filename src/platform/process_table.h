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

// Why the process table could not be read: the step that failed, and the system's text for it.
struct ProcessListError {
  enum class Step {
    Snapshot,    // the table could not be taken at all
    FirstEntry,  // its first entry could not be read
    NextEntry,   // a later entry could not be read
  };
  Step step = Step::Snapshot;
  std::string text;
};

// Every process currently running, in the system's order. A process that has ended is not listed,
// also while its parent has not yet collected its exit status. A table that cannot be read whole is
// a failure, never a shorter list.
Result<std::vector<ProcessEntry>, ProcessListError> list_processes();

// Every process descending from `pid` through parent links, nearest first.
std::vector<ProcessId> process_descendants(ProcessId pid);

// Ends a running process and everything it started. True when it was ended; false when the system
// refused (the process is gone or not this user's, or the system's tool reported a failure); the
// error is the system's text when the ending could not even be tried. The process is not waited
// for: whoever started it collects its exit status. This program itself and the system's first
// processes are refused.
//
// On POSIX the descendants are collected while frozen, so none can slip away by forking, then all
// of them are killed, with every process group one of them leads (as `Child::kill_tree` does). On
// Windows this is "taskkill /F /T /PID <id>", started with the system's default creation options
// and this program's standard handles, and waited for; its exit code 0 is "ended". It is started by
// its full path under System32, so that no program of the same name elsewhere on the search path
// can stand in for it.
Result<bool> end_process_tree(ProcessId pid);

}  // namespace wrenlow::platform
