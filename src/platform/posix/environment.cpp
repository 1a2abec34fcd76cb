#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>

#include "base/os_error.h"

namespace wrenlow::platform {
namespace {

std::optional<std::string> non_empty(std::string_view name) {
  std::optional<std::string> value = environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The XDG folder in `xdg_name` when it is an absolute path, else `fallback` under HOME.
std::optional<std::string> xdg_folder(std::string_view xdg_name, std::string_view fallback) {
  if (std::optional<std::string> xdg = non_empty(xdg_name); xdg && xdg->front() == '/') return xdg;
  std::optional<std::string> home = non_empty("HOME");
  if (!home) return std::nullopt;
  return (std::filesystem::path(*home) / fallback).string();
}

void fill_if_unset(std::string_view name, std::string_view xdg_name, std::string_view fallback) {
  if (non_empty(name)) return;
  if (std::optional<std::string> folder = xdg_folder(xdg_name, fallback)) {
    (void)set_environment_variable(name, *folder);
  }
}

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) { return environment_variable(name); };
}

Status<> set_environment_variable(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return err(os_error_text(errno));
  }
  return {};
}

Status<> unset_environment_variable(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) return err(os_error_text(errno));
  return {};
}

void fill_windows_folder_variables() {
  fill_if_unset("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
  fill_if_unset("APPDATA", "XDG_CONFIG_HOME", ".config");
}

}  // namespace wrenlow::platform
