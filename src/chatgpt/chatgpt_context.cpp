#include "chatgpt/chatgpt_context.h"

#include <iostream>
#include <string>
#include <utility>

#include "base/path_text.h"
#include "packages/localization.h"
#include "packages/msix_packages.h"
#include "packages/portable_launch_files.h"
#include "platform/environment.h"
#include "platform/own_program.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::chatgpt {

ChatGptContext::ChatGptContext() : ChatGptContext(platform::WindowRegistry{}) {}

ChatGptContext::ChatGptContext(platform::WindowRegistry windows)
    : window_registry(std::move(windows)), mirror(settings::kPackageMirror) {}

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
