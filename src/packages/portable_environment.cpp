#include "packages/portable_environment.h"

#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "packages/chatgpt_app.h"
#include "platform/environment.h"

namespace wrenlow::packages {

namespace fs = std::filesystem;

Status<std::string> configure_portable_environment(platform::ChildCommand& command, const fs::path& entry_executable,
                                                   bool contained_core) {
  const auto inherited_cli = platform::environment_variable(chatgpt_app::kCliPathVariable);
  if (!entry_executable.has_parent_path()) return err(std::string(kMissingAppDirectory));
  const fs::path app_folder = entry_executable.parent_path();
  command.cwd = app_folder;
  command.env.push_back({std::string(chatgpt_app::kRegisteredCoreVariable), std::nullopt});
  if (const auto user_data = platform::environment_variable(chatgpt_app::kUserDataPathVariable);
      user_data && !user_data->empty())
    command.args.push_back(std::string(chatgpt_app::kUserDataDirSwitch) + *user_data);
  if (inherited_cli && !trim_white_space(*inherited_cli).empty()) return {};
  for (const std::string_view relative : chatgpt_app::kBundledCliPaths) {
    const fs::path candidate = app_folder / path_from_utf8(relative);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      command.env.push_back({std::string(chatgpt_app::kCliPathVariable), path_to_utf8(candidate)});
      return {};
    }
  }
  if (contained_core) return err(std::string(kMissingBundledCli));
  return {};
}

}  // namespace wrenlow::packages
