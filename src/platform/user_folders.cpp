#include "platform/user_folders.h"

#include "base/paths.h"
#include "platform/environment.h"

namespace wrenlow::platform {

Result<std::filesystem::path> user_home_dir() { return wrenlow::user_home_dir(process_environment()); }
Result<std::filesystem::path> app_data_dir() { return wrenlow::app_data_dir(process_environment()); }
Result<std::filesystem::path> codex_home_dir() { return wrenlow::codex_home_dir(process_environment()); }

}  // namespace wrenlow::platform
