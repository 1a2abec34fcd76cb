// What a file looks like right now: which file it is, how long, when its content last changed and
// who may use it. Two snapshots of the same file that compare equal mean nobody wrote to it in
// between (an append always changes the size).
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "platform/file_identity.h"

namespace wrenlow::platform {

struct FileSnapshot {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last change of the content, in nanoseconds since the epoch
  std::uint32_t access = 0;      // the permission bits (mode & 07777)
  bool operator==(const FileSnapshot&) const = default;
};

// Links are followed.
Result<FileSnapshot> file_snapshot(const std::filesystem::path& path);

// Gives a file the permission bits of a snapshot (another file's, typically). Links are followed.
Status<> apply_file_access(const std::filesystem::path& path, std::uint32_t access);

}  // namespace wrenlow::platform
