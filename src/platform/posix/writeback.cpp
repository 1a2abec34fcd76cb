#include "platform/writeback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace wrenlow::platform {

Status<> write_private_file_early(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error_text(errno));
  int error = 0;
  // The umask may have taken bits away; it can never have added any, but state the mode exactly.
  if (::fchmod(fd, 0600) != 0) error = errno;
  while (error == 0 && !bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  while (error == 0 && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno != EINTR) error = errno;
  }
  ::close(fd);
  if (error == 0) return {};
  ::unlink(path.c_str());
  return err(os_error_text(error));
}

}  // namespace wrenlow::platform
