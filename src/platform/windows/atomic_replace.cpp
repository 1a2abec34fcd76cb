#include "platform/atomic_replace.h"

#include "platform/windows/win32.h"

namespace wrenlow::platform {

// MoveFileExW with REPLACE_EXISTING swaps the name in one step on NTFS; WRITE_THROUGH returns
// only once the rename is on disk, which is the folder flush of the POSIX bodies.
Status<> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return err(win32::last_error_text());
  }
  return {};
}

// Without REPLACE_EXISTING the rename fails (ERROR_ALREADY_EXISTS) when the name is taken.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return err(win32::last_error_text());
  return {};
}

}  // namespace wrenlow::platform
