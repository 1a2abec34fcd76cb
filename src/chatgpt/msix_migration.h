// Moving a user of the registered MSIX package onto the program's portable copy, after the
// portable install: first the portable copy's shortcuts, then the close, the check and
// localization of the copy, the managed-install record and the removal of the old package. Both
// steps refuse to act unless the user is still logged in with the login the page passed and the
// Codex configuration of the account in use is complete.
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

// What the migration uses of other subsystems; each starts as the program's own, except the Codex
// tool check, which lives with the WeChat commands and is set by whoever builds the services.
struct MigrationOperations {
  // The Codex configuration gate (the Codex home's own check).
  std::function<Result<bool>(const records::WriteRealCodexConfigInput&, bool own_account)> codex_config_ready;
  // The Codex tool check; the failure is the message the user sees.
  std::function<Status<>(const std::filesystem::path& cli)> check_codex_cli;
  // The install flow's close of every running copy and its check and localization of a copy.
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

// The command finalize_msix_migration up to its blocking body: the login, the portable copy's
// Codex tool and its check, the login once more.
Status<> check_msix_migration_start(const ChatGptContext& context, const MigrationServices& services,
                                    const records::WriteRealCodexConfigInput& input);
// The blocking bodies.
Status<> finish_msix_migration(const ChatGptContext& context, const MigrationServices& services,
                               const records::WriteRealCodexConfigInput& input, bool own_account,
                               const std::string& expected_full_name);
Status<> create_msix_migration_shortcuts(const ChatGptContext& context, const MigrationServices& services,
                                         const records::WriteRealCodexConfigInput& input, bool own_account);

Status<> migrate_to_portable_copy(const ChatGptContext& context, const MigrationServices& services,
                                  const std::string& expected_full_name);
Status<> replace_msix_with_portable(const ChatGptContext& context, const std::filesystem::path& root,
                                    const packages::InstalledWindowsCodex& install,
                                    const std::string& expected_full_name);
Status<> prepare_portable_shortcuts(const ChatGptContext& context);

}  // namespace wrenlow::chatgpt
