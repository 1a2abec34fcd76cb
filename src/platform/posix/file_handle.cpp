#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "platform/posix/native_file.h"

namespace wrenlow::platform {
namespace {

Err<std::string> last_error() { return err(os_error_text(errno)); }

}  // namespace

void FileHandle::close() noexcept { NativeFile::take(*this).reset(); }

Status<> write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status<> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

Result<FileHandle> open_existing_read_write(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return last_error();
  return NativeFile::adopt(std::move(fd));
}

Result<FileHandle> open_existing_read_only(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_error();
  return NativeFile::adopt(std::move(fd));
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return last_error();
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

Status<> write_all(FileHandle& file, std::string_view bytes) {
  return write_all_fd(NativeFile::descriptor(file), bytes);
}

Status<> write_all_at(FileHandle& file, std::uint64_t offset, std::string_view bytes) {
  const int fd = NativeFile::descriptor(file);
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> read_at(const FileHandle& file, std::uint64_t offset, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::pread(NativeFile::descriptor(file), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

Status<> sync_file(FileHandle& file) { return sync_fd(NativeFile::descriptor(file)); }

Result<std::uint64_t> file_size(const FileHandle& file) {
  struct stat st {};
  if (::fstat(NativeFile::descriptor(file), &st) != 0) return last_error();
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace wrenlow::platform
