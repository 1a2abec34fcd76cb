#include "codex_home/common/codex_home_layout.h"
#include "base/path_text.h"

namespace wrenlow::codex_home {

std::filesystem::path CodexHomeLayout::backup_of(std::string_view file_name, std::string_view suffix) const {
  return backups() / path_from_utf8(std::string(file_name) + "." + std::string(suffix));
}

std::filesystem::path CodexHomeLayout::thread_copy_folder(std::string_view suffix, std::string_view unique) const {
  return backups() / path_from_utf8(std::string(kThreadCopyPrefix) + std::string(suffix) + "-" + std::string(unique));
}

std::string CodexHomeLayout::preserved_location(std::string_view unique) {
  return std::string(kManagedAuth) + "/" + std::string(kPreservedPrefix) + std::string(unique) + ".auth";
}

bool CodexHomeLayout::is_preserved_location(std::string_view location) {
  return location.find("/" + std::string(kPreservedPrefix)) != std::string_view::npos;
}

}  // namespace wrenlow::codex_home
