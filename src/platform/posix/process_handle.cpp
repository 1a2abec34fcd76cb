// Holds on processes through process file descriptors: one stays tied to its process after the
// number is reused, and reads as ready once the process has ended.
#include "platform/process_handle.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/os_error.h"
#include "platform/posix/process_tree_kill.h"
#include "platform/system_info.h"

namespace wrenlow::platform {

ProcessHandle::ProcessHandle() = default;
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : id_(other.id_), can_terminate_(other.can_terminate_), native_(std::exchange(other.native_, -1)) {}
ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(native_);
    id_ = other.id_;
    can_terminate_ = other.can_terminate_;
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}
ProcessHandle::~ProcessHandle() {
  if (native_ >= 0) ::close(native_);
}

Result<bool> ProcessHandle::has_exited() const {
  if (native_ < 0) return err(os_error_text(EBADF));
  pollfd p{native_, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error_text(errno));
    return n > 0;
  }
}

Status<> ProcessHandle::terminate() {
  if (!can_terminate_) return err(os_error_text(EPERM));
  WRENLOW_TRY(bool ended, has_exited());
  if (ended) return {};
  return end_running_family(static_cast<pid_t>(id_.value));
}

Result<ProcessHandle> open_process(ProcessId pid, bool with_terminate) {
  if (pid.value == 0 || pid == current_process_id()) return err(os_error_text(EINVAL));
  struct stat info {};
  const std::string proc = "/proc/" + std::to_string(pid.value);
  if (::stat(proc.c_str(), &info) != 0) return err(os_error_text(errno));
  // Another user's process stays out of reach, as it would without the rights to open it.
  if (info.st_uid != ::geteuid()) return err(os_error_text(EACCES));
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid.value), 0);
  if (fd < 0) return err(os_error_text(errno));
  ProcessHandle handle;
  handle.id_ = pid;
  handle.native_ = static_cast<int>(fd);
  handle.can_terminate_ = with_terminate;
  // A process already ended (a zombie) is not running any more and is not listed either.
  WRENLOW_TRY(bool ended, handle.has_exited());
  if (ended) return err(os_error_text(ESRCH));
  return handle;
}

}  // namespace wrenlow::platform
