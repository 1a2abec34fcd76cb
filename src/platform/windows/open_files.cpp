// Whether a file is open anywhere, asked of the file itself: an open that shares nothing fails
// with a sharing violation exactly while some process (this one included) holds it open for
// reading, writing or deleting. The file is opened by its identity, on the volume whose serial
// number the identity names.
#include "platform/open_files.h"

#include <map>
#include <string>

#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

using win32::UniqueHandle;

// Where the volume `name` (its GUID name) is mounted first (a drive letter, or a folder), else
// the GUID name itself. Both open the same root; Wine finds a file by its id only below the first.
std::wstring mounted_root(const wchar_t* name) {
  std::wstring paths(MAX_PATH, L'\0');
  DWORD needed = 0;
  if (!::GetVolumePathNamesForVolumeNameW(name, paths.data(), static_cast<DWORD>(paths.size()), &needed)) {
    if (::GetLastError() != ERROR_MORE_DATA) return name;
    paths.assign(needed, L'\0');
    if (!::GetVolumePathNamesForVolumeNameW(name, paths.data(), needed, &needed)) return name;
  }
  // A list of names, each ended by a null; an empty first one means the volume is mounted nowhere.
  const std::wstring first(paths.c_str());
  return first.empty() ? std::wstring(name) : first;
}

// The root of every mounted volume, by serial number.
Result<std::map<std::uint64_t, UniqueHandle>> volume_roots() {
  std::map<std::uint64_t, UniqueHandle> roots;
  wchar_t name[MAX_PATH];
  HANDLE found = ::FindFirstVolumeW(name, MAX_PATH);
  if (found == INVALID_HANDLE_VALUE) return err(win32::last_error_text());
  struct Closer {
    HANDLE handle;
    ~Closer() { ::FindVolumeClose(handle); }
  } closer{found};
  do {
    DWORD serial = 0;
    if (!::GetVolumeInformationW(name, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) continue;
    if (roots.count(serial) != 0) continue;
    UniqueHandle root = win32::open_for_metadata(mounted_root(name).c_str(), FILE_READ_ATTRIBUTES);
    if (root) roots.emplace(serial, std::move(root));
  } while (::FindNextVolumeW(found, name, MAX_PATH));
  return roots;
}

}  // namespace

Result<bool> held_open_by_any_process(const std::vector<FileIdentity>& files) {
  if (files.empty()) return false;
  WRENLOW_TRY(auto roots, volume_roots());
  for (const FileIdentity& file : files) {
    auto root = roots.find(file.device);
    // A file on no mounted volume is open nowhere.
    if (root == roots.end()) continue;
    FILE_ID_DESCRIPTOR id{};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId.QuadPart = static_cast<LONGLONG>(file.inode);
    UniqueHandle probe(::OpenFileById(root->second.get(), &id, GENERIC_READ, 0, nullptr, FILE_FLAG_BACKUP_SEMANTICS));
    if (probe) continue;
    // A file that is gone, or not ours to open, is held by nobody we could see.
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return true;
  }
  return false;
}

}  // namespace wrenlow::platform
