// Exclusive lock files that serialise work across processes. A lock is held from a successful
// call until the LockFile is released or destroyed (or the process ends); the file itself stays.
// Two opens of the same file conflict even inside one process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "platform/unique_fd.h"

namespace wrenlow::platform {

enum class LockFailure {
  kOpen,  // the lock file could not be opened or created
  kBusy,  // someone else holds the lock (or held it until the time limit)
  kLock,  // the lock call itself failed
};

struct LockError {
  LockFailure kind;
  std::string text;  // the system error text
};

class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
  bool held() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// Opens (creating it owner-only when absent, never truncating) and locks without waiting.
Result<LockFile, LockError> try_lock_file(const std::filesystem::path& path);

// Opens like try_lock_file and waits for the lock: without a limit when `limit` is none,
// otherwise up to `limit` (then kBusy), looking again every `cadence`.
Result<LockFile, LockError> lock_file_waiting(const std::filesystem::path& path,
                                              std::optional<Duration> limit,
                                              Duration cadence = std::chrono::milliseconds(10),
                                              Clock& clock = system_clock());

}  // namespace wrenlow::platform
