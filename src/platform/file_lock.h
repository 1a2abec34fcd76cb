// Exclusive whole-file locks that serialise work across processes: lock files, and files that are
// locked while they are worked on. A lock is held from a successful call until its handle is
// released or destroyed (or the process ends); the file itself stays. Two opens of the same file
// conflict even inside one process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "platform/file_handle.h"

namespace wrenlow::platform {

enum class LockFailure {
  Open,  // the file could not be opened (or, for a lock file, created)
  Busy,  // someone else holds the lock (or held it until the time limit)
  Lock,  // the lock call itself failed
};

struct LockError {
  LockFailure kind;
  std::string text;  // the system error text
};

// A held lock file.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(FileHandle file) : file_(std::move(file)) {}
  bool held() const { return file_.is_open(); }
  void release() { file_.close(); }

 private:
  FileHandle file_;
};

// Opens (creating it owner-only when absent, never truncating) and locks without waiting.
Result<LockFile, LockError> try_lock_file(const std::filesystem::path& path);

// Opens like try_lock_file and waits for the lock: without a limit when `limit` is none,
// otherwise up to `limit` (then kBusy), looking again every `cadence`.
Result<LockFile, LockError> lock_file_waiting(const std::filesystem::path& path, std::optional<Duration> limit,
                                              Duration cadence, Clock& clock);

// Opens an existing file for reading and writing (never creating it) and takes its exclusive lock
// without waiting. The lock lasts as long as the returned handle stays open.
Result<FileHandle, LockError> open_existing_locked(const std::filesystem::path& path);

}  // namespace wrenlow::platform
