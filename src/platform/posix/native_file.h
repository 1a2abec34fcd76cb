// How the POSIX bodies reach the descriptor inside a FileHandle. Private to src/platform/posix.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/file_handle.h"
#include "platform/posix/unique_fd.h"

namespace wrenlow::platform {

class NativeFile {
 public:
  // The descriptor the handle owns; -1 when it is closed. The handle keeps owning it.
  static int descriptor(const FileHandle& file) { return static_cast<int>(file.native_); }

  static FileHandle adopt(UniqueFd fd) {
    FileHandle file;
    file.native_ = fd.release();
    return file;
  }

  static UniqueFd take(FileHandle& file) {
    return UniqueFd(static_cast<int>(std::exchange(file.native_, FileHandle::kClosed)));
  }
};

// The descriptor loops behind the handle's services, for bodies that hold a bare descriptor.
Status<> write_all_fd(int fd, std::string_view bytes);
Status<> sync_fd(int fd);

}  // namespace wrenlow::platform
