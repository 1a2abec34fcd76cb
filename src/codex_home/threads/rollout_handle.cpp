#include "codex_home/threads/rollout_handle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "platform/file_identity.h"
#include "platform/private_files.h"

namespace wrenlow::codex_home {

RolloutHandle::RolloutHandle(RolloutHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

RolloutHandle& RolloutHandle::operator=(RolloutHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RolloutHandle::~RolloutHandle() { close(); }

void RolloutHandle::close() noexcept {
  // Closing the descriptor also ends its lock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<RolloutHandle> RolloutHandle::open_existing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  return RolloutHandle(fd);
}

bool RolloutHandle::try_lock_exclusive() {
  // flock locks belong to the open file description, so a second open of the same file in this
  // very process conflicts as well, as it does for another process.
  while (true) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

Result<std::string> RolloutHandle::read_from_start(std::uint64_t limit, char stop) {
  std::string bytes;
  char buffer[8192];
  std::uint64_t offset = 0;
  while (offset < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit - offset);
    const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (stop != '\0') {
      const auto at = chunk.find(stop);
      if (at != std::string_view::npos) {
        bytes.append(chunk.substr(0, at + 1));
        break;
      }
    }
    bytes.append(chunk);
    offset += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

Result<std::string> RolloutHandle::read_all() { return read_from_start(UINT64_MAX); }

Status<> RolloutHandle::write_at_start_and_sync(std::string_view bytes) {
  std::uint64_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + offset, bytes.size() - offset,
                               static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    offset += static_cast<std::uint64_t>(n);
  }
  return platform::sync_file(fd_);
}

Result<std::uint64_t> RolloutHandle::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return err(os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<RolloutIdentity> RolloutHandle::identity() const {
  WRENLOW_TRY(platform::FileIdentity id, platform::file_identity(fd_));
  return RolloutIdentity{id.device, id.inode};
}
}  // namespace wrenlow::codex_home
