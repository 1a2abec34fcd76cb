// Creating a private folder with every missing folder above it, the same on every system.
#include "platform/private_files.h"

#include <vector>

#include "platform/internal/private_files.h"

namespace wrenlow::platform {

Status<> create_private_directories(const std::filesystem::path& path) {
  // Walk up to the deepest level that exists, then create the rest top-down.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path level = path;
  for (;;) {
    WRENLOW_TRY(const bool folder, internal::folder_stands(level));
    if (folder) break;
    missing.push_back(level);
    std::filesystem::path parent = level.parent_path();
    if (parent.empty() || parent == level) break;
    level = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    Status<> made = create_private_directory(*it);
    // Someone else may create the same level meanwhile; a folder there is as good.
    if (!made.ok() && !internal::names_folder(*it)) return made;
  }
  return {};
}

}  // namespace wrenlow::platform
