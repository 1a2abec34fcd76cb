#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/stop.h"

namespace wrenlow::platform {
namespace {

Result<UniqueFd, LockError> open_lock_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return err(LockError{LockFailure::kOpen, os_error_text(errno)});
  return fd;
}

// 0 when locked, EWOULDBLOCK when held elsewhere, another errno when the call failed.
int lock_once(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

LockError lock_error(int error) {
  return LockError{error == EWOULDBLOCK ? LockFailure::kBusy : LockFailure::kLock,
                   os_error_text(error)};
}

}  // namespace

Result<LockFile, LockError> try_lock_file(const std::filesystem::path& path) {
  WRENLOW_TRY(UniqueFd fd, open_lock_file(path));
  const int error = lock_once(fd.get(), false);
  if (error != 0) return err(lock_error(error));
  return LockFile(std::move(fd));
}

Result<LockFile, LockError> lock_file_waiting(const std::filesystem::path& path,
                                              std::optional<Duration> limit, Duration cadence,
                                              Clock& clock) {
  WRENLOW_TRY(UniqueFd fd, open_lock_file(path));
  if (!limit) {
    const int error = lock_once(fd.get(), true);
    if (error != 0) return err(lock_error(error));
    return LockFile(std::move(fd));
  }
  // flock has no timed form: poll without blocking until the limit passes.
  const MonotonicTime deadline = clock.monotonic_now() + *limit;
  const StopFlag never;
  for (;;) {
    const int error = lock_once(fd.get(), false);
    if (error == 0) return LockFile(std::move(fd));
    if (error != EWOULDBLOCK || clock.monotonic_now() >= deadline) return err(lock_error(error));
    wait_until_or_stop(never, std::min(deadline, clock.monotonic_now() + cadence), cadence, clock);
  }
}

}  // namespace wrenlow::platform
