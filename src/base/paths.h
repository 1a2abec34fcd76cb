// The user's folders as the program finds them in the environment. The lookup is passed in so the
// rules can be checked without touching the process environment; platform/user_folders.h binds
// them to the real one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow {

// Answers the value of an environment variable, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// "无法读取用户目录": none of the variables a folder is derived from is set.
inline constexpr std::string_view kUserDirUnreadable = "无法读取用户目录";

// An empty variable counts as unset everywhere here: an empty path would silently mean the
// current folder.

// USERPROFILE, else HOME.
Result<std::filesystem::path> user_home_dir(const EnvironmentLookup& env);
// "Wrenlow" under LOCALAPPDATA, else "AppData/Local/Wrenlow" under USERPROFILE, else under HOME.
Result<std::filesystem::path> app_data_dir(const EnvironmentLookup& env);
// ".codex" under USERPROFILE, else under HOME.
Result<std::filesystem::path> codex_home_dir(const EnvironmentLookup& env);

}  // namespace wrenlow
