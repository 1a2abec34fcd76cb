#include "base/paths.h"
#include "base/path_text.h"

namespace wrenlow {
namespace {

std::optional<std::filesystem::path> folder_variable(const EnvironmentLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return path_from_utf8(*value);
}

}  // namespace

Result<std::filesystem::path> user_home_dir(const EnvironmentLookup& env) {
  if (auto profile = folder_variable(env, "USERPROFILE")) return *profile;
  if (auto home = folder_variable(env, "HOME")) return *home;
  return err(std::string(kUserDirUnreadable));
}

Result<std::filesystem::path> app_data_dir(const EnvironmentLookup& env) {
  if (auto local = folder_variable(env, "LOCALAPPDATA")) return *local / "Wrenlow";
  WRENLOW_TRY(const std::filesystem::path home, user_home_dir(env));
  return home / "AppData" / "Local" / "Wrenlow";
}

Result<std::filesystem::path> codex_home_dir(const EnvironmentLookup& env) {
  WRENLOW_TRY(const std::filesystem::path home, user_home_dir(env));
  return home / ".codex";
}

}  // namespace wrenlow
