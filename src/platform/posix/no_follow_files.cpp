#include "platform/no_follow_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/posix/native_file.h"
#include "platform/posix/unique_fd.h"

namespace wrenlow::platform {

Result<bool> is_link_or_reparse_point(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return err(os_error_text(errno));
  }
  return S_ISLNK(st.st_mode);
}

// POSIX knows no reparse points: a link is a symbolic link.
Result<bool> is_name_surrogate_link(const std::filesystem::path& path) { return is_link_or_reparse_point(path); }

Status<> write_file_no_follow(const std::filesystem::path& path, std::string_view bytes) {
  // No O_TRUNC yet: a FIFO or device in its place must not be emptied or block the open.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return err(os_error_text(EINVAL));
  if (::ftruncate(fd.get(), 0) != 0) return err(os_error_text(errno));
  return write_all_fd(fd.get(), bytes);
}

std::error_code remove_tree_no_follow(const std::filesystem::path& path) {
  // Here the standard library's walk looks at each name with lstat and never follows a link.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec;
}

}  // namespace wrenlow::platform
