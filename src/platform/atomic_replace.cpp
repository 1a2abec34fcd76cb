// The replace told by its words alone, the same on every system.
#include "platform/atomic_replace.h"

#include <utility>

namespace wrenlow::platform {

Status<> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto replaced = replace_file_with_code(from, to);
  if (!replaced.ok()) return err(std::move(replaced).error().text);
  return {};
}

}  // namespace wrenlow::platform
