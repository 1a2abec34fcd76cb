#include "chatgpt/chatgpt_context.h"

#include <iostream>
#include <string>

#include "base/path_text.h"
#include "packages/localization.h"
#include "packages/msix_packages.h"
#include "packages/portable_launch_files.h"
#include "packages/windows_process.h"
#include "platform/environment.h"
#include "platform/own_program.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::chatgpt {

PackageOperations library_package_operations() {
  PackageOperations ops;
  ops.shut_down_app_under = [](const std::filesystem::path& root) {
    return packages::shut_down_app_under(0, path_to_utf8(root));
  };
  return ops;
}

AppOperations library_app_operations() {
  AppOperations ops;
  ops.configure_app_locale = [](const packages::InstalledWindowsCodex& install) {
    return packages::configure_app_locale(install, platform::process_environment());
  };
  ops.reserve_loopback_port = [] { return packages::reserve_loopback_port(); };
  ops.launch_installed_app = [](const packages::InstalledWindowsCodex& install,
                                const packages::LaunchOptions& options) {
    return packages::launch_installed_app(install, options, packages::LaunchSteps{});
  };
  ops.launch_portable_executable = [](const packages::InstalledWindowsCodex& install) {
    return packages::launch_portable_executable(install, packages::portable_launch_steps());
  };
  ops.apply_official_locale_setting = [](std::uint16_t port) { return packages::apply_official_locale_setting(port); };
  return ops;
}

ChatGptContext::ChatGptContext() : mirror(settings::kPackageMirror) {}

std::optional<std::string> ChatGptContext::variable(std::string_view name) const {
  std::optional<std::string> value = environment ? environment(name) : platform::environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

EnvironmentLookup ChatGptContext::variables() const {
  return environment ? environment : platform::process_environment();
}

void ChatGptContext::sleep(std::chrono::milliseconds period) const {
  (clock ? *clock : system_clock()).sleep_for(period);
}

Clock& ChatGptContext::time() const { return clock ? *clock : system_clock(); }

Result<std::filesystem::path> ChatGptContext::own_executable() const {
  return locale_proxy.own_executable ? locale_proxy.own_executable() : platform::own_executable_path();
}

void ChatGptContext::diagnostic(std::string_view line) const {
  if (diagnostics) {
    diagnostics(line);
    return;
  }
  std::cerr << line << '\n';
}

Result<std::filesystem::path> local_app_data(const ChatGptContext& context) {
  std::optional<std::string> value = context.variable("LOCALAPPDATA");
  if (!value) return err(std::string(kNoLocalAppData));
  return path_from_utf8(*value);
}

}  // namespace wrenlow::chatgpt
