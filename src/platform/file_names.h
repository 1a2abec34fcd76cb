// Names of existing files: a second name for a file, and renames whose folder the caller flushes
// once for many of them (sync_directory in private_files.h) instead of once per rename.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace wrenlow::platform {

// Gives the file at `existing` the further name `link` (a hard link: both names lead to the same
// file, its content is not copied). Fails when `link` exists; `existing` is not followed when it
// is a link itself.
Status<> link_file(const std::filesystem::path& existing, const std::filesystem::path& link);

// Renames `from` over `to` in one step, like replace_file, but leaves the folder unflushed: the
// new name is durable only once the caller has flushed the folder holding `to`.
Status<> rename_over_unflushed(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wrenlow::platform
