// Open files. A FileHandle owns one open file and closes it when dropped; what the system knows the
// file by stays inside the platform layer. Failures carry the system error text (base/os_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow::platform {

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool is_open() const { return native_ != kClosed; }
  // Closes the file now; a failure to close is not reported. Any lock the handle carries ends.
  void close() noexcept;

 private:
  // The platform's own bodies reach the system's handle through this.
  friend class NativeFile;
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t native_ = kClosed;
};

// Opens an existing file for reading and writing. Never creates one, so a file that vanished
// stays vanished.
Result<FileHandle> open_existing_read_write(const std::filesystem::path& path);

// Opens an existing file for reading only. While it is open, others may still read, write, rename,
// replace and delete it, as with any POSIX descriptor: a reader never makes another's replace of
// the file fail (on Windows too, where that is not the default of an open).
Result<FileHandle> open_existing_read_only(const std::filesystem::path& path);

// The whole content of the file at `path`, read through open_existing_read_only; none when nothing
// has that name (or a folder on the way to it is missing).
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Writes every byte at the file's current position, retrying short writes and interruptions.
Status<> write_all(FileHandle& file, std::string_view bytes);
// Writes every byte at `offset` without moving the file's position.
Status<> write_all_at(FileHandle& file, std::uint64_t offset, std::string_view bytes);
// Reads up to `buffer.size()` bytes at `offset`; answers how many were read, 0 at the end.
Result<std::size_t> read_at(const FileHandle& file, std::uint64_t offset, std::span<char> buffer);
// Flushes the file's data and metadata to disk.
Status<> sync_file(FileHandle& file);
Result<std::uint64_t> file_size(const FileHandle& file);

}  // namespace wrenlow::platform
