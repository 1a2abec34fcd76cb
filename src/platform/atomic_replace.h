// Renames that give a file its final name. The caller flushes the file itself first
// (private_files.h: sync_file); these then make the new name durable by flushing the folder.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace wrenlow::platform {

// Renames `from` over `to` in one step: at every moment `to` names either the previous file or
// the new one. Then flushes the folder holding `to`.
Status<> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when `to` does not exist; fails (EEXIST) when it appeared.
// Then flushes the folder holding `to`.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wrenlow::platform
