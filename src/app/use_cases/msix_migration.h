// The two MSIX migration commands' bodies. Both refuse to act unless the user is still logged in
// with the login the page passed and the Codex configuration of the account in use is complete;
// finishing checks the portable copy's Codex tool first and reads the login again after it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "chatgpt/msix_migration.h"
#include "records/login_session.h"

namespace wrenlow::app::use_cases {

inline constexpr std::string_view kMigrationConfigNotReady = "当前账号的 ChatGPT 配置尚未完成";

// What the migration checks in other subsystems; the program's own unless a test puts in doubles.
struct MigrationChecks {
  // The Codex configuration gate (the Codex home's own check).
  std::function<Result<bool>(const records::WriteRealCodexConfigInput&, bool own_account)> codex_config_ready;
  // The Codex tool check of the WeChat connection; the failure is the message the user sees.
  std::function<Status<>(const std::filesystem::path& cli)> check_codex_cli;
};

MigrationChecks program_migration_checks();

// The command finalize_msix_migration up to its blocking body: the login, the portable copy's
// Codex tool and its check, the login once more.
Status<> check_msix_migration_start(const chatgpt::ChatGptContext& context, const chatgpt::MigrationServices& services,
                                    const MigrationChecks& checks, const records::WriteRealCodexConfigInput& input);
// The blocking bodies.
Status<> finish_msix_migration(const chatgpt::ChatGptContext& context, const chatgpt::MigrationServices& services,
                               const MigrationChecks& checks, const records::WriteRealCodexConfigInput& input,
                               bool own_account, const std::string& expected_full_name);
Status<> create_msix_migration_shortcuts(const chatgpt::ChatGptContext& context, const MigrationChecks& checks,
                                         const records::WriteRealCodexConfigInput& input, bool own_account);

}  // namespace wrenlow::app::use_cases
