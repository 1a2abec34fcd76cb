#include "platform/writeback.h"

#include <fcntl.h>

#include <cerrno>

#include "base/os_error.h"

namespace wrenlow::platform {

Status<> start_writeback(int fd) {
  while (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno != EINTR) return err(os_error_text(errno));
  }
  return {};
}

}  // namespace wrenlow::platform
