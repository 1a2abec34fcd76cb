#include "platform/executable_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/posix/native_file.h"
#include "platform/private_files.h"

namespace wrenlow::platform {

Status<> write_new_executable_file(const std::filesystem::path& path, std::string_view bytes) {
  // Only a file this call made is removed on a failure: a name already taken belongs to someone else.
  bool created = false;
  Status<> written = [&]() -> Status<> {
    // Created owner-only, and opened up only once every byte is in place.
    WRENLOW_TRY(FileHandle file, create_private_file(path));
    created = true;
    WRENLOW_TRY_STATUS(write_all(file, bytes));
    if (::fchmod(NativeFile::descriptor(file), 0755) != 0) return err(os_error_text(errno));
    return sync_file(file);
  }();
  if (!written.ok() && created) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return written;
}

Status<> allow_running(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  const mode_t mode = st.st_mode & 07777;
  const mode_t runnable = mode | ((mode & 0444) >> 2);
  if (runnable != mode && ::chmod(path.c_str(), runnable) != 0) return err(os_error_text(errno));
  return {};
}

}  // namespace wrenlow::platform
