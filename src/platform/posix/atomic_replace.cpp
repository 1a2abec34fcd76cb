#include "platform/atomic_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/private_files.h"

namespace wrenlow::platform {
namespace {

Status<> sync_parent(const std::filesystem::path& path) { return sync_directory(path.parent_path()); }

}  // namespace

Status<ReplaceFailure> replace_file_with_code(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    return err(ReplaceFailure{os_error_text(error), {error, std::generic_category()}});
  }
  if (auto synced = sync_parent(to); !synced.ok()) return err(ReplaceFailure{std::move(synced).error(), {}});
  return Ok{};
}

Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // Some file systems do not know the flag; a hard link is refused just as atomically when the
    // name exists, and the old name is then dropped.
    if (errno != EINVAL && errno != ENOSYS) return err(os_error_text(errno));
    if (::link(from.c_str(), to.c_str()) != 0) return err(os_error_text(errno));
    if (::unlink(from.c_str()) != 0) {
      const int error = errno;
      ::unlink(to.c_str());
      return err(os_error_text(error));
    }
  }
  return sync_parent(to);
}

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace wrenlow::platform
