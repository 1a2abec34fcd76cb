#include "codex_home/common/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include "base/path_text.h"

namespace wrenlow::codex_home {

Result<std::optional<std::string>, int> read_whole_file(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fopen_path(path, "rb"), &std::fclose);
  if (!file) {
    const int error = errno != 0 ? errno : EIO;
    if (error == ENOENT) return std::optional<std::string>();
    return err(error);
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return err(errno != 0 ? errno : EIO);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace wrenlow::codex_home
