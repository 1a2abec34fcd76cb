// Writing many new files with one wait for the disk instead of one per file: each is handed to
// the disk as soon as it is written, and flushed (sync_existing_file) only once all of them are,
// when the disk has already worked on every one.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace wrenlow::platform {

// Creates `path` as a new owner-only file (0600; fails when anything has the name, a link
// included, which is never followed), writes `bytes` and starts their way to the disk without
// waiting for it. On a failure after the file was created it is removed again.
Status<> write_private_file_early(const std::filesystem::path& path, std::string_view bytes);

}  // namespace wrenlow::platform
