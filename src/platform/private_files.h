// Files and folders only the current user may read or write, the new files of ordinary access
// beside them, and the flushes that the atomic file replace is built from (its writes go through
// file_handle.h). Failures carry the system error text (base/os_error.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/file_handle.h"

namespace wrenlow::platform {

// Creates a new file for writing, owner-only (0600). Fails when anything already has the name,
// including a symbolic link, which is never followed.
Result<FileHandle> create_private_file(const std::filesystem::path& path);

// Creates a new file for writing with the access any new file there gets: 0666 less the umask; on
// Windows the access list the folder hands down. Fails like create_private_file.
Result<FileHandle> create_new_file(const std::filesystem::path& path);

// Creates one owner-only folder (0700); fails when the name exists.
Status<> create_private_directory(const std::filesystem::path& path);
// Creates the folder and every missing ancestor; the levels it creates are owner-only, levels that
// exist are left as they are. An existing folder is success; an existing non-folder is a failure.
Status<> create_private_directories(const std::filesystem::path& path);

// Gives an existing file 0600 or an existing folder 0700 (links followed).
Status<> set_private_permissions(const std::filesystem::path& path);
Status<> set_private_permissions(FileHandle& file);

// Opens an existing file for reading and writing and flushes it to disk.
Status<> sync_existing_file(const std::filesystem::path& path);
// Flushes a folder's entries (a rename inside it) to disk.
Status<> sync_directory(const std::filesystem::path& path);

}  // namespace wrenlow::platform
