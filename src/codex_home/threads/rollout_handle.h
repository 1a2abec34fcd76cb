// An open rollout file: read and written through one descriptor that also carries the whole-file
// lock, so that nothing here ever reopens the file by name while it works on it.
//
// This is the one place of the thread-history code that talks to the operating system directly;
// it belongs with the platform layer's file services and keeps their error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"

namespace wrenlow::codex_home {

// Volume and file index of an open file; a file replaced under the same name has another one.
using RolloutIdentity = std::tuple<std::uint64_t, std::uint64_t>;

class RolloutHandle {
 public:
  RolloutHandle() = default;
  RolloutHandle(RolloutHandle&& other) noexcept;
  RolloutHandle& operator=(RolloutHandle&& other) noexcept;
  RolloutHandle(const RolloutHandle&) = delete;
  RolloutHandle& operator=(const RolloutHandle&) = delete;
  ~RolloutHandle();

  // Opens an existing file for reading and writing; never creates one, so a rollout that vanished
  // stays vanished.
  static Result<RolloutHandle> open_existing(const std::filesystem::path& path);

  // Takes the exclusive whole-file lock without waiting. False when anyone else holds it
  // (another descriptor of this process included), or when the lock call fails.
  bool try_lock_exclusive();

  // Reads up to `limit` bytes from the start, stopping after the first occurrence of `stop`
  // when `stop` is not zero.
  Result<std::string> read_from_start(std::uint64_t limit, char stop = '\0');
  Result<std::string> read_all();
  // Writes every byte at offset 0 (no truncation), then flushes the file to disk.
  Status<> write_at_start_and_sync(std::string_view bytes);
  Result<std::uint64_t> size() const;
  Result<RolloutIdentity> identity() const;

  bool is_open() const { return fd_ >= 0; }
  void close() noexcept;

 private:
  explicit RolloutHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace wrenlow::codex_home
