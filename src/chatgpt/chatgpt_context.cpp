#include "chatgpt/chatgpt_context.h"

#include <iostream>
#include <string>
#include <utility>

#include "base/path_text.h"
#include "packages/asar_integrity.h"
#include "packages/localization.h"
#include "packages/msix_packages.h"
#include "packages/portable_install.h"
#include "packages/portable_launch_files.h"
#include "platform/environment.h"
#include "platform/own_program.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::chatgpt {

PackageOperations library_package_operations() {
  PackageOperations ops;
  ops.install_portable = [](const std::filesystem::path& package,
                            const std::filesystem::path& folder) -> packages::PackageResult<PortableInstallOutcome> {
    // The check the flow makes of the installed copy, made of the staged one first: a package
    // whose app resources fail it never replaces a working install.
    std::optional<packages::PackageError> rejected;
    auto check = [&rejected](const std::filesystem::path& staged) -> packages::PackageStatus {
      auto verified = packages::verify_and_repair_app_resources(staged);
      if (verified) return Ok{};
      rejected = verified.error();
      return err(verified.error());
    };
    auto report = packages::install_portable(package, folder, {}, check);
    if (rejected) return PortableInstallOutcome{false, packages::display_package_error(*rejected), true};
    if (!report) return err(report.error());
    return PortableInstallOutcome{report.value().installed, report.value().message};
  };
  ops.verify_and_repair_app_resources = [](const std::filesystem::path& root) {
    return packages::verify_and_repair_app_resources(root);
  };
  ops.configure_app_locale = [](const packages::InstalledWindowsCodex& install) -> packages::PackageStatus {
    auto status = packages::configure_app_locale(install);
    if (!status) return err(status.error());
    return Ok{};
  };
  ops.repair_portable_shortcuts = [](const std::filesystem::path& root) {
    return packages::repair_portable_shortcuts(root);
  };
  return ops;
}

ChatGptContext::ChatGptContext() : ChatGptContext(platform::WindowRegistry{}) {}

ChatGptContext::ChatGptContext(platform::WindowRegistry windows)
    : window_registry(std::move(windows)), mirror(settings::kPackageMirror) {}

std::optional<std::string> ChatGptContext::variable(std::string_view name) const {
  std::optional<std::string> value = environment ? environment(name) : platform::environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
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
