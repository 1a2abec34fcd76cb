#include "platform/file_snapshot.h"

#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

// A Windows file has no permission bits; the read-only attribute is what they stand for here, the
// way the C library's stat reports it: 0444 for a read-only file, 0666 otherwise, and the search
// bits on a folder.
std::uint32_t access_of(DWORD attributes) {
  std::uint32_t access = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) access |= 0111;
  return access;
}

}  // namespace

Result<FileSnapshot> file_snapshot(const std::filesystem::path& path) {
  win32::UniqueHandle handle = win32::open_for_metadata(path.c_str(), FILE_READ_ATTRIBUTES);
  if (!handle) return err(win32::last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return err(win32::last_error_text());
  FileSnapshot s;
  s.identity = FileIdentity{static_cast<std::uint64_t>(info.dwVolumeSerialNumber),
                            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.modified_ns = win32::filetime_to_unix_ns(info.ftLastWriteTime);
  s.access = access_of(info.dwFileAttributes);
  return s;
}

Status<> apply_file_access(const std::filesystem::path& path, std::uint32_t access) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return err(win32::last_error_text());
  const bool read_only = (access & 0222) == 0;
  DWORD wanted = read_only ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (wanted == attributes) return {};
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileAttributesW(path.c_str(), wanted)) return err(win32::last_error_text());
  return {};
}

}  // namespace wrenlow::platform
