#include "platform/unique_fd.h"

#include <unistd.h>

#include "platform/posix/native_file.h"

namespace wrenlow::platform {

UniqueFd::UniqueFd(FileHandle&& file) noexcept : fd_(NativeFile::take(file).release()) {}

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // close() must not be retried on EINTR on Linux: the descriptor is gone either way.
  if (old >= 0) ::close(old);
}

Status<> write_all(int fd, std::string_view bytes) { return write_all_fd(fd, bytes); }
Status<> sync_file(int fd) { return sync_fd(fd); }

}  // namespace wrenlow::platform
