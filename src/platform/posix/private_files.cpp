#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/internal/private_files.h"
#include "platform/posix/native_file.h"

namespace wrenlow::platform {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateDirectoryMode = 0700;
// What open(2) is asked for a file of no one's in particular; the umask takes away the rest.
constexpr mode_t kNewFileMode = 0666;

Err<std::string> last_error() { return err(os_error_text(errno)); }

}  // namespace

Result<FileHandle> create_private_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd) return last_error();
  // The umask may have taken bits away; it can never have added any, but state the mode exactly.
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return err(os_error_text(error));
  }
  return NativeFile::adopt(std::move(fd));
}

Result<FileHandle> create_new_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
  if (!fd) return last_error();
  return NativeFile::adopt(std::move(fd));
}

Status<> create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) != 0) return last_error();
  // Undo the umask. The folder was made by us a moment ago; do not follow a link put in its place.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fchmod(fd.get(), kPrivateDirectoryMode) != 0) return last_error();
  return {};
}

namespace internal {

Result<bool> folder_stands(const std::filesystem::path& path) {
  if (path.empty()) return err(os_error_text(ENOENT));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
    return true;
  }
  if (errno != ENOENT) return last_error();
  return false;
}

bool names_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace internal

Status<> set_private_permissions(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  const mode_t mode = S_ISDIR(st.st_mode) ? kPrivateDirectoryMode : kPrivateFileMode;
  if (::chmod(path.c_str(), mode) != 0) return last_error();
  return {};
}

Status<> set_private_permissions(FileHandle& file) {
  const int fd = NativeFile::descriptor(file);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  const mode_t mode = S_ISDIR(st.st_mode) ? kPrivateDirectoryMode : kPrivateFileMode;
  if (::fchmod(fd, mode) != 0) return last_error();
  return {};
}

Status<> sync_existing_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return last_error();
  return sync_fd(fd.get());
}

Status<> sync_directory(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  return sync_fd(fd.get());
}

}  // namespace wrenlow::platform
