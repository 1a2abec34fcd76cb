// Owning an open file, the same on every system; what closes it is the system's (FileHandle::close).
#include "platform/file_handle.h"

#include <utility>

namespace wrenlow::platform {

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, kClosed);
  }
  return *this;
}

FileHandle::~FileHandle() { close(); }

}  // namespace wrenlow::platform
