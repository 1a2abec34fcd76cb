// An owned file descriptor, closed when it goes out of scope: how the POSIX bodies hold what they
// open before it becomes one of the seam's handles.
#pragma once

#include "platform/internal/unique_native.h"

namespace wrenlow::platform {

class FileHandle;

struct DescriptorTraits {
  using Native = int;
  static constexpr int none() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  static void close(int fd);
};

using UniqueFd = internal::UniqueNative<DescriptorTraits>;

}  // namespace wrenlow::platform
