// Which file a path or an open file refers to, and where a path really leads.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "platform/file_handle.h"

namespace wrenlow::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Links are followed.
Result<FileIdentity> file_identity(const std::filesystem::path& path);
Result<FileIdentity> file_identity(const FileHandle& file);

// The absolute path with every link and "." / ".." resolved; the path must exist.
Result<std::filesystem::path> final_path(const std::filesystem::path& path);

}  // namespace wrenlow::platform
