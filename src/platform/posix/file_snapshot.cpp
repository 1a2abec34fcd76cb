#include "platform/file_snapshot.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.h"

namespace wrenlow::platform {

Result<FileSnapshot> file_snapshot(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  FileSnapshot s;
  s.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.access = static_cast<std::uint32_t>(st.st_mode & 07777);
  return s;
}

Status<> apply_file_access(const std::filesystem::path& path, std::uint32_t access) {
  if (::chmod(path.c_str(), static_cast<mode_t>(access & 07777)) != 0) return err(os_error_text(errno));
  return {};
}

}  // namespace wrenlow::platform
