#include "chatgpt/chatgpt_context.h"

#include <iostream>
#include <string>

#include "base/path_text.h"
#include "platform/environment.h"
#include "windows_chatgpt/localization.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::chatgpt {

PackageOperations library_package_operations() {
  PackageOperations ops;
  ops.detect_portable_install = [](const std::filesystem::path&) -> std::optional<wcg::InstalledWindowsCodex> {
    return std::nullopt;
  };
  ops.query_msix_install = [](const std::filesystem::path&) -> std::optional<wcg::InstalledWindowsCodex> {
    return std::nullopt;
  };
  ops.portable_resources_verified = [](const wcg::InstalledWindowsCodex& install) {
    return wcg::portable_resources_verified(install);
  };
  return ops;
}

ChatGptContext::ChatGptContext() : mirror(settings::kPackageMirror) {}

std::optional<std::string> ChatGptContext::variable(std::string_view name) const {
  std::optional<std::string> value = environment ? environment(name) : platform::environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

void ChatGptContext::sleep(std::chrono::milliseconds period) const {
  (clock ? *clock : system_clock()).sleep_for(period);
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
