#include "platform/file_lock.h"

#include "base/stop.h"
#include "platform/windows/native_file.h"

namespace wrenlow::platform {
namespace {

LockError open_error() { return LockError{LockFailure::Open, win32::last_error_text()}; }

// Opens for reading and writing with every sharing, so that the lock, not the open, is what
// decides. A lock file is created owner-only when absent and never truncated; a link in its
// place is refused rather than followed.
Result<win32::UniqueHandle, LockError> open_for_lock(const std::filesystem::path& path, bool create) {
  win32::PrivateDescriptor descriptor;
  std::string failure;
  if (create && !win32::private_descriptor(false, descriptor, failure)) {
    return err(LockError{LockFailure::Open, std::move(failure)});
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  win32::UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, win32::kShareAll,
                                           create ? &security : nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | (create ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                                           nullptr));
  if (!handle) return err(open_error());
  if (create) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return err(open_error());
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return err(LockError{LockFailure::Open, win32::error_text(ERROR_CANT_ACCESS_FILE)});
    }
  }
  return handle;
}

// ERROR_SUCCESS when locked, ERROR_LOCK_VIOLATION when held elsewhere, another code when the call
// failed. The whole file: offset 0, the largest length there is.
DWORD lock_once(HANDLE handle, bool wait) {
  OVERLAPPED where{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(handle, flags, 0, 0xFFFFFFFF, 0xFFFFFFFF, &where)) return ERROR_SUCCESS;
  return ::GetLastError();
}

LockError lock_error(DWORD error) {
  return LockError{error == ERROR_LOCK_VIOLATION ? LockFailure::Busy : LockFailure::Lock, win32::error_text(error)};
}

}  // namespace

Result<LockFile, LockError> try_lock_file(const std::filesystem::path& path) {
  WRENLOW_TRY(win32::UniqueHandle handle, open_for_lock(path, true));
  const DWORD error = lock_once(handle.get(), false);
  if (error != ERROR_SUCCESS) return err(lock_error(error));
  return LockFile(NativeFile::adopt(std::move(handle)));
}

Result<FileHandle, LockError> open_existing_locked(const std::filesystem::path& path) {
  WRENLOW_TRY(win32::UniqueHandle handle, open_for_lock(path, false));
  // The lock belongs to the handle, so a second open of the same file in this very process
  // conflicts as well, as it does for another process.
  const DWORD error = lock_once(handle.get(), false);
  if (error != ERROR_SUCCESS) return err(lock_error(error));
  return NativeFile::adopt(std::move(handle));
}

Result<LockFile, LockError> lock_file_waiting(const std::filesystem::path& path, std::optional<Duration> limit,
                                              Duration cadence, Clock& clock) {
  WRENLOW_TRY(win32::UniqueHandle handle, open_for_lock(path, true));
  if (!limit) {
    const DWORD error = lock_once(handle.get(), true);
    if (error != ERROR_SUCCESS) return err(lock_error(error));
    return LockFile(NativeFile::adopt(std::move(handle)));
  }
  // The waiting form has no time limit on a synchronous handle: look again at the cadence.
  const MonotonicTime deadline = clock.monotonic_now() + *limit;
  const StopFlag never;
  for (;;) {
    const DWORD error = lock_once(handle.get(), false);
    if (error == ERROR_SUCCESS) return LockFile(NativeFile::adopt(std::move(handle)));
    if (error != ERROR_LOCK_VIOLATION || clock.monotonic_now() >= deadline) return err(lock_error(error));
    wait_until_or_stop(never, std::min(deadline, clock.monotonic_now() + cadence), cadence, clock);
  }
}

}  // namespace wrenlow::platform
