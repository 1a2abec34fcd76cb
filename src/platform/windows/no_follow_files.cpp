#include "platform/no_follow_files.h"

#include <string_view>

#include "platform/windows/native_file.h"

namespace wrenlow::platform {
namespace {

std::error_code last_error_code() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

}  // namespace

Result<bool> is_link_or_reparse_point(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    return err(win32::error_text(error));
  }
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Result<bool> is_name_surrogate_link(const std::filesystem::path& path) {
  // The directory entry carries the tag (dwReserved0) without opening what it leads to.
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    return err(win32::error_text(error));
  }
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_name_surrogate_tag(found.dwReserved0);
}

Status<> write_file_no_follow(const std::filesystem::path& path, std::string_view bytes) {
  // A new file is owner-only from its first moment; CREATE_NEW refuses a link of any kind.
  Result<win32::UniqueHandle> created = win32::create_new_private(path);
  win32::UniqueHandle handle;
  if (created.ok()) {
    handle = std::move(created).value();
  } else {
    // The name exists: the reparse point itself is opened, never what it leads to, and nothing is
    // emptied until it shows to be a plain file.
    handle = win32::UniqueHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, win32::kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return err(win32::last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return err(win32::last_error_text());
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        ::GetFileType(handle.get()) != FILE_TYPE_DISK) {
      return err(win32::error_text(ERROR_CANT_ACCESS_FILE));
    }
    if (!::SetEndOfFile(handle.get())) return err(win32::last_error_text());
  }
  return win32::write_all_handle(handle.get(), bytes);
}

std::error_code remove_tree_no_follow(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return {static_cast<int>(error), std::system_category()};
  }
  // A read-only name refuses its removal; the flag is taken off the name only (for a link, the
  // link's own attributes).
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!::DeleteFileW(path.c_str())) return last_error_code();
    return {};
  }
  std::error_code first;
  // A folder link or junction is removed as a name by RemoveDirectoryW; only a real folder is entered.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found{};
    const std::filesystem::path pattern = path / L"*";
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) first = last_error_code();
    } else {
      do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        const std::error_code removed = remove_tree_no_follow(path / found.cFileName);
        if (removed && !first) first = removed;
      } while (::FindNextFileW(search, &found));
      if (::GetLastError() != ERROR_NO_MORE_FILES && !first) first = last_error_code();
      ::FindClose(search);
    }
  }
  if (!::RemoveDirectoryW(path.c_str()) && !first) first = last_error_code();
  return first;
}

}  // namespace wrenlow::platform
