#include "packages/entry_executable.h"

#include <algorithm>

#include "base/path_text.h"
#include "base/text.h"
#include "packages/msix.h"
#include "text_file.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> existing_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return path;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_entry_executable(const fs::path& root) {
  if (const auto manifest = read_utf8_text_file(root / "AppxManifest.xml")) {
    if (auto executable = manifest_application_executable(*manifest)) {
      std::replace(executable->begin(), executable->end(), '\\', '/');
      const auto slash = executable->rfind('/');
      const std::string name = slash == std::string::npos ? *executable : executable->substr(slash + 1);
      return existing_file(root / path_from_utf8(name));
    }
  }
  if (auto found = existing_file(root / "ChatGPT.exe")) return found;
  return existing_file(root / "Codex.exe");
}

}  // namespace wrenlow::packages
