#include "platform/file_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace wrenlow::platform {

Status<> link_file(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) {
    return err(os_error_text(errno));
  }
  return {};
}

Status<> rename_over_unflushed(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return err(os_error_text(errno));
  return {};
}

}  // namespace wrenlow::platform
