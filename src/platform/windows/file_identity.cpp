#include "platform/file_identity.h"

#include <string>

#include "platform/windows/native_file.h"

namespace wrenlow::platform {
namespace {

// The volume's serial number and the file's index on it, as the system reports them for an
// open file.
Result<FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return err(win32::last_error_text());
  return FileIdentity{static_cast<std::uint64_t>(info.dwVolumeSerialNumber),
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// "\\?\C:\x" as "C:\x", "\\?\UNC\server\share" as "\\server\share".
std::wstring without_verbatim_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
  win32::UniqueHandle handle = win32::open_for_metadata(path.c_str(), FILE_READ_ATTRIBUTES);
  if (!handle) return err(win32::last_error_text());
  return identity_of(handle.get());
}

Result<FileIdentity> file_identity(const FileHandle& file) { return identity_of(NativeFile::handle(file)); }

Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
  win32::UniqueHandle handle = win32::open_for_metadata(path.c_str(), FILE_READ_ATTRIBUTES);
  if (!handle) return err(win32::last_error_text());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return err(win32::last_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(without_verbatim_prefix(std::move(buffer)));
    }
    buffer.resize(length);
  }
}

}  // namespace wrenlow::platform
