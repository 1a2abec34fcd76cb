// Holds on processes through process handles: the system never gives a process's number to
// another while a handle on it is open, and the handle is signalled once the process has ended.
#include "platform/process_handle.h"

#include <utility>

#include "platform/system_info.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

// The seam keeps the handle in an int: kernel handles carry their value in the low 32 bits.
HANDLE as_handle(int native) { return LongToHandle(native); }

void close_native(int native) {
  if (native >= 0) ::CloseHandle(as_handle(native));
}

}  // namespace

ProcessHandle::ProcessHandle() = default;
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : id_(other.id_), can_terminate_(other.can_terminate_), native_(std::exchange(other.native_, -1)) {}
ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    close_native(native_);
    id_ = other.id_;
    can_terminate_ = other.can_terminate_;
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}
ProcessHandle::~ProcessHandle() { close_native(native_); }

Result<bool> ProcessHandle::has_exited() const {
  if (native_ < 0) return err(win32::error_text(ERROR_INVALID_HANDLE));
  const DWORD waited = ::WaitForSingleObject(as_handle(native_), 0);
  if (waited == WAIT_OBJECT_0) return true;
  if (waited == WAIT_TIMEOUT) return false;
  return err(win32::last_error_text());
}

Status<> ProcessHandle::terminate() {
  if (!can_terminate_) return err(win32::error_text(ERROR_ACCESS_DENIED));
  WRENLOW_TRY(bool ended, has_exited());
  if (ended) return {};
  // Through the hold itself, so that a number passed on to another process cannot be hit.
  if (!::TerminateProcess(as_handle(native_), 1)) return err(win32::last_error_text());
  return {};
}

Result<ProcessHandle> open_process(ProcessId pid, bool with_terminate) {
  if (pid.value == 0 || pid == current_process_id()) return err(win32::error_text(ERROR_INVALID_PARAMETER));
  const DWORD access = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | (with_terminate ? PROCESS_TERMINATE : 0);
  win32::UniqueHandle process(::OpenProcess(access, FALSE, pid.value));
  if (!process) return err(win32::last_error_text());
  // Another user's process stays out of reach, as it would without the rights to open it.
  if (!win32::runs_as_current_user(process.get())) return err(win32::error_text(ERROR_ACCESS_DENIED));
  if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return err(win32::error_text(ERROR_INVALID_PARAMETER));
  ProcessHandle handle;
  handle.id_ = pid;
  handle.can_terminate_ = with_terminate;
  handle.native_ = HandleToLong(process.release());
  return handle;
}

}  // namespace wrenlow::platform
