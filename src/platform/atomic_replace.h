// Renames that give a file its final name. The caller flushes the file itself first
// (private_files.h: sync_file); these then make the new name durable by flushing the folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/result.h"

namespace wrenlow::platform {

// Renames `from` over `to` in one step: at every moment `to` names either the previous file or
// the new one. Then flushes the folder holding `to`.
Status<> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A failed replace_file: the system's words, and its own code for a refused rename (on Windows the
// Win32 code of MoveFileExW, system category; elsewhere errno of rename(2), generic category). The
// code is empty when the rename was done and the folder's flush failed.
struct ReplaceFailure {
  std::string text;
  std::error_code code;
};
Status<ReplaceFailure> replace_file_with_code(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when `to` does not exist; fails (EEXIST) when it appeared.
// Then flushes the folder holding `to`.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from`, a file or a folder, to `to` within one volume, replacing a file there; flushes
// nothing. Answers the system's own code, so that a caller can tell a file that another process
// holds open from other failures: on Windows the Win32 code of MoveFileExW (system category: 5
// access denied, 32 sharing violation, 33 lock violation, ...), which the standard library's
// rename does not keep; elsewhere errno of rename(2) (generic category).
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wrenlow::platform
