#include "app/use_cases/msix_migration.h"

#include "chatgpt/managed_install.h"
#include "codex_home/config/codex_config_commands.h"
#include "connect/commands/weixin_desktop.h"

namespace wrenlow::app::use_cases {
namespace fs = std::filesystem;

namespace {

Status<> require_config_ready(const MigrationChecks& checks, const records::WriteRealCodexConfigInput& input,
                              bool own_account) {
  WRENLOW_TRY(bool ready, checks.codex_config_ready(input, own_account));
  if (!ready) return err(std::string(kMigrationConfigNotReady));
  return Ok{};
}

}  // namespace

MigrationChecks program_migration_checks() {
  MigrationChecks checks;
  checks.codex_config_ready = [](const records::WriteRealCodexConfigInput& input, bool own_account) {
    return codex_home::codex_config_ready(input, own_account);
  };
  // Only the message of the tool check's failure is the answer.
  checks.check_codex_cli = [](const fs::path& cli) -> Status<> {
    auto checked = connect::check_codex_cli(cli);
    if (!checked) return err(checked.error().message);
    return Ok{};
  };
  return checks;
}

Status<> check_msix_migration_start(const chatgpt::ChatGptContext& context, const chatgpt::MigrationServices& services,
                                    const MigrationChecks& checks, const records::WriteRealCodexConfigInput& input) {
  WRENLOW_TRY_STATUS(chatgpt::require_migration_login(services.credentials, input, chatgpt::kMigrationNotLoggedIn));
  WRENLOW_TRY(fs::path cli, chatgpt::portable_codex_cli_path(context));
  WRENLOW_TRY_STATUS(checks.check_codex_cli(cli));
  // The tool check can take seconds; a login change meanwhile must stop the migration.
  return chatgpt::require_migration_login(services.credentials, input, chatgpt::kMigrationLoginChanged);
}

Status<> finish_msix_migration(const chatgpt::ChatGptContext& context, const chatgpt::MigrationServices& services,
                               const MigrationChecks& checks, const records::WriteRealCodexConfigInput& input,
                               bool own_account, const std::string& expected_full_name) {
  WRENLOW_TRY_STATUS(require_config_ready(checks, input, own_account));
  return chatgpt::migrate_to_portable_copy(context, services, expected_full_name);
}

Status<> create_msix_migration_shortcuts(const chatgpt::ChatGptContext& context, const MigrationChecks& checks,
                                         const records::WriteRealCodexConfigInput& input, bool own_account) {
  WRENLOW_TRY_STATUS(require_config_ready(checks, input, own_account));
  return chatgpt::prepare_portable_shortcuts(context);
}

}  // namespace wrenlow::app::use_cases
