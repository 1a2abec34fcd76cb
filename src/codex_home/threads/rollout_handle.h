// An open rollout file: read and written through one handle that also carries the whole-file
// lock, so that nothing here ever reopens the file by name while it works on it. The file services
// are the platform's, with their error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "platform/file_handle.h"
#include "platform/file_lock.h"

namespace wrenlow::codex_home {

// Volume and file index of an open file; a file replaced under the same name has another one.
using RolloutIdentity = std::tuple<std::uint64_t, std::uint64_t>;

class RolloutHandle {
 public:
  RolloutHandle() = default;

  // Opens an existing file for reading and writing; never creates one, so a rollout that vanished
  // stays vanished.
  static Result<RolloutHandle> open_existing(const std::filesystem::path& path);
  // The same, and takes the exclusive whole-file lock without waiting: refused (kBusy) when anyone
  // else holds it, another handle of this process included.
  static Result<RolloutHandle, platform::LockError> open_existing_locked(const std::filesystem::path& path);

  // Reads up to `limit` bytes from the start, stopping after the first occurrence of `stop`
  // when `stop` is not zero.
  Result<std::string> read_from_start(std::uint64_t limit, char stop = '\0');
  Result<std::string> read_all();
  // Writes every byte at offset 0 (no truncation), then flushes the file to disk.
  Status<> write_at_start_and_sync(std::string_view bytes);
  Result<std::uint64_t> size() const;
  Result<RolloutIdentity> identity() const;

  bool is_open() const { return file_.is_open(); }
  // Closing also ends the lock.
  void close() noexcept { file_.close(); }

 private:
  explicit RolloutHandle(platform::FileHandle file) : file_(std::move(file)) {}
  platform::FileHandle file_;
};

}  // namespace wrenlow::codex_home
