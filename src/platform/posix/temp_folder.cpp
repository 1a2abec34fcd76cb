#include "platform/temp_folder.h"

#include "base/path_text.h"
#include "platform/environment.h"

namespace wrenlow::platform {

Result<std::filesystem::path> temporary_folder() {
  if (auto named = environment_variable("TMPDIR"); named && !named->empty()) return path_from_utf8(*named);
  return std::filesystem::path("/tmp");
}

}  // namespace wrenlow::platform
