#include "platform/atomic_replace.h"

#include "platform/windows/win32.h"

namespace wrenlow::platform {

// The rename swaps the name in one step on NTFS; write-through returns only once the rename is on
// disk, which is the folder flush of the POSIX bodies.
Status<ReplaceFailure> replace_file_with_code(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::string failure;
  DWORD code = ERROR_SUCCESS;
  if (!win32::rename_replacing(from.c_str(), to.c_str(), true, failure, &code))
    return err(ReplaceFailure{std::move(failure), {static_cast<int>(code), std::system_category()}});
  return Ok{};
}

// Without REPLACE_EXISTING the rename fails (ERROR_ALREADY_EXISTS) when the name is taken.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return err(win32::last_error_text());
  return {};
}

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return {static_cast<int>(::GetLastError()), std::system_category()};
  return {};
}

}  // namespace wrenlow::platform
