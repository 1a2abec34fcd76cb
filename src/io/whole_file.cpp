#include "io/whole_file.h"

#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "platform/file_handle.h"

namespace wrenlow::io {

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  return platform::read_whole_file(path);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  WRENLOW_TRY(std::optional<std::string> bytes, read_file_if_present(path));
  if (!bytes) return err(os_error_text(ENOENT));
  return std::move(*bytes);
}

}  // namespace wrenlow::io
