#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/stop.h"
#include "platform/posix/native_file.h"

namespace wrenlow::platform {
namespace {

Result<UniqueFd, LockError> open_for_lock(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0600));
  if (!fd) return err(LockError{LockFailure::Open, os_error_text(errno)});
  return fd;
}

Result<UniqueFd, LockError> open_lock_file(const std::filesystem::path& path) {
  return open_for_lock(path, O_CREAT | O_NOFOLLOW);
}

// 0 when locked, EWOULDBLOCK when held elsewhere, another errno when the call failed.
int lock_once(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

LockError lock_error(int error) {
  return LockError{error == EWOULDBLOCK ? LockFailure::Busy : LockFailure::Lock, os_error_text(error)};
}

}  // namespace

Result<LockFile, LockError> try_lock_file(const std::filesystem::path& path) {
  WRENLOW_TRY(UniqueFd fd, open_lock_file(path));
  const int error = lock_once(fd.get(), false);
  if (error != 0) return err(lock_error(error));
  return LockFile(NativeFile::adopt(std::move(fd)));
}

Result<FileHandle, LockError> open_existing_locked(const std::filesystem::path& path) {
  WRENLOW_TRY(UniqueFd fd, open_for_lock(path, 0));
  // flock locks belong to the open file description, so a second open of the same file in this
  // very process conflicts as well, as it does for another process.
  const int error = lock_once(fd.get(), false);
  if (error != 0) return err(lock_error(error));
  return NativeFile::adopt(std::move(fd));
}

Result<LockFile, LockError> lock_file_waiting(const std::filesystem::path& path, std::optional<Duration> limit,
                                              Duration cadence, Clock& clock) {
  WRENLOW_TRY(UniqueFd fd, open_lock_file(path));
  if (!limit) {
    const int error = lock_once(fd.get(), true);
    if (error != 0) return err(lock_error(error));
    return LockFile(NativeFile::adopt(std::move(fd)));
  }
  // flock has no timed form: poll without blocking until the limit passes.
  const MonotonicTime deadline = clock.monotonic_now() + *limit;
  const StopFlag never;
  for (;;) {
    const int error = lock_once(fd.get(), false);
    if (error == 0) return LockFile(NativeFile::adopt(std::move(fd)));
    if (error != EWOULDBLOCK || clock.monotonic_now() >= deadline) return err(lock_error(error));
    wait_until_or_stop(never, std::min(deadline, clock.monotonic_now() + cadence), cadence, clock);
  }
}

}  // namespace wrenlow::platform
