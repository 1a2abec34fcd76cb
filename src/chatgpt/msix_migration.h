// Moving a user of the registered MSIX package onto the program's portable copy, after the
// portable install: first the portable copy's shortcuts, then the close, the check and
// localization of the copy, the managed-install record and the removal of the old package. The
// application runs each step only once the user is still logged in with the login the page passed
// and the Codex configuration of the account in use is complete.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "platform/credentials.h"
#include "records/login_session.h"

namespace wrenlow::chatgpt {

inline constexpr std::string_view kMigrationNotLoggedIn = "请先登录 Wrenlow";

inline constexpr std::string_view kMigrationLoginChanged = "登录账号已变化，请重新检查 ChatGPT 配置";

// The install flow's close of every running copy and its check and localization of a copy, as the
// migration uses them; each starts as the program's own.
struct MigrationOperations {
  std::function<Status<>(const ChatGptContext&)> close_chatgpt_for_install;
  std::function<Status<>(const ChatGptContext&, const packages::InstalledWindowsCodex&)> verify_and_localize_install;
};

MigrationOperations default_migration_operations();

struct MigrationServices {
  platform::CredentialService& credentials;
  MigrationOperations operations = default_migration_operations();
};

// The remembered login holds exactly the input's device token (no trimming, no case folding).
// `absent_text` answers when nothing is remembered.
Status<> require_migration_login(platform::CredentialService& credentials,
                                 const records::WriteRealCodexConfigInput& input, std::string_view absent_text);

Status<> migrate_to_portable_copy(const ChatGptContext& context, const MigrationServices& services,
                                  const std::string& expected_full_name);
Status<> replace_msix_with_portable(const ChatGptContext& context, const std::filesystem::path& root,
                                    const packages::InstalledWindowsCodex& install,
                                    const std::string& expected_full_name);
Status<> prepare_portable_shortcuts(const ChatGptContext& context);

}  // namespace wrenlow::chatgpt
