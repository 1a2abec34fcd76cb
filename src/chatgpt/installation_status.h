// What the page is told about the managed app: whether it can be used as it is, and whether the
// package mirror offers a newer version.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "packages/records.h"
#include "records/chatgpt_app.h"

namespace wrenlow::chatgpt {

records::CodexInstallationStatus installation_status(const std::optional<packages::InstalledWindowsCodex>& install);

// The installed version is older than the offered app version, and is not the offered package
// version itself.
bool update_offered(std::string_view installed_version, std::string_view app_version, std::string_view package_version);

// Bodies of detect_codex_installation and check_codex_update.
records::CodexInstallationStatus run_detect_codex_installation(const ChatGptContext& context);
Result<records::CodexUpdateCheck> run_check_codex_update(const ChatGptContext& context);

}  // namespace wrenlow::chatgpt
