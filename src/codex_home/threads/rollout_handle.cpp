#include "codex_home/threads/rollout_handle.h"

#include <algorithm>
#include <utility>

#include "platform/file_identity.h"

namespace wrenlow::codex_home {

Result<RolloutHandle> RolloutHandle::open_existing(const std::filesystem::path& path) {
  WRENLOW_TRY(platform::FileHandle file, platform::open_existing_read_write(path));
  return RolloutHandle(std::move(file));
}

Result<RolloutHandle, platform::LockError> RolloutHandle::open_existing_locked(const std::filesystem::path& path) {
  WRENLOW_TRY(platform::FileHandle file, platform::open_existing_locked(path));
  return RolloutHandle(std::move(file));
}

Result<std::string> RolloutHandle::read_from_start(std::uint64_t limit, char stop) {
  std::string bytes;
  char buffer[8192];
  std::uint64_t offset = 0;
  while (offset < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit - offset);
    WRENLOW_TRY(const std::size_t n,
                platform::read_at(file_, offset, std::span<char>(buffer, static_cast<std::size_t>(want))));
    if (n == 0) break;
    const std::string_view chunk(buffer, n);
    if (stop != '\0') {
      const auto at = chunk.find(stop);
      if (at != std::string_view::npos) {
        bytes.append(chunk.substr(0, at + 1));
        break;
      }
    }
    bytes.append(chunk);
    offset += n;
  }
  return bytes;
}

Result<std::string> RolloutHandle::read_all() { return read_from_start(UINT64_MAX); }

Status<> RolloutHandle::write_at_start_and_sync(std::string_view bytes) {
  WRENLOW_TRY_STATUS(platform::write_all_at(file_, 0, bytes));
  return platform::sync_file(file_);
}

Result<std::uint64_t> RolloutHandle::size() const { return platform::file_size(file_); }

Result<RolloutIdentity> RolloutHandle::identity() const {
  WRENLOW_TRY(platform::FileIdentity id, platform::file_identity(file_));
  return RolloutIdentity{id.device, id.inode};
}
}  // namespace wrenlow::codex_home
