#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/os_error.h"
#include "platform/posix/native_file.h"

namespace wrenlow::platform {
namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  return identity_of(st);
}

Result<FileIdentity> file_identity(const FileHandle& file) {
  struct stat st {};
  if (::fstat(NativeFile::descriptor(file), &st) != 0) return err(os_error_text(errno));
  return identity_of(st);
}

Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return err(os_error_text(errno));
  return std::filesystem::path(resolved.get());
}

}  // namespace wrenlow::platform
