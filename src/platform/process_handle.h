// A hold on a running process that this program did not start: whether it has ended is asked
// through the hold, never through its number, so a number the system hands to a newcomer after
// the process ended cannot be mistaken for it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/process_id.h"

namespace wrenlow::platform {

class ProcessHandle {
 public:
  ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  ProcessId id() const { return id_; }
  // The hold also allows ending the process.
  bool can_terminate() const { return can_terminate_; }

  // True once the process has ended. A failed question answers the system's text.
  Result<bool> has_exited() const;

  // Ends the process when it is still the one this hold names. On Windows that is TerminateProcess
  // with exit code 1 through the hold; on POSIX its descendants are ended with it, as
  // platform/process_table.h's end_process_tree does (a POSIX process group outlives its leader).
  Status<> terminate();

 private:
  friend Result<ProcessHandle> open_process(ProcessId pid, bool with_terminate);
  ProcessId id_;
  bool can_terminate_ = false;
  int native_ = -1;
};

// Opens a hold on a running process of this user; another user's process, an ended one and this
// program itself are refused. `with_terminate` asks for the right to end it as well.
Result<ProcessHandle> open_process(ProcessId pid, bool with_terminate);

}  // namespace wrenlow::platform
