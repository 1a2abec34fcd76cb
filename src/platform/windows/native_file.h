// How the Windows bodies reach the handle inside a FileHandle. Private to src/platform/windows.
#pragma once

#include <utility>

#include "platform/file_handle.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {

class NativeFile {
 public:
  // The handle the FileHandle owns; INVALID_HANDLE_VALUE when it is closed. It keeps owning it.
  static HANDLE handle(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.native_); }

  static FileHandle adopt(win32::UniqueHandle handle) {
    FileHandle file;
    file.native_ = reinterpret_cast<std::intptr_t>(handle.release());
    return file;
  }

  static win32::UniqueHandle take(FileHandle& file) {
    return win32::UniqueHandle(reinterpret_cast<HANDLE>(std::exchange(file.native_, FileHandle::kClosed)));
  }
};

namespace win32 {

// Every file the program opens lets others read, write, rename and delete it meanwhile, as a
// POSIX descriptor would: a rename over a file that someone has open must not fail for that.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Creates `path` as a new owner-only file, opened for reading and writing (and for changing its
// access list). Fails when anything has the name, a link included.
Result<UniqueHandle> create_new_private(const std::filesystem::path& path);

// The loops behind the handle's services, for bodies that hold a bare handle.
Status<> write_all_handle(HANDLE handle, std::string_view bytes);
Status<> flush_handle(HANDLE handle);

}  // namespace win32
}  // namespace wrenlow::platform
