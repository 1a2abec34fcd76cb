#include "platform/posix/unique_fd.h"

#include <unistd.h>

#include <utility>

namespace wrenlow::platform {

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // close() must not be retried on EINTR on Linux: the descriptor is gone either way.
  if (old >= 0) ::close(old);
}

}  // namespace wrenlow::platform
