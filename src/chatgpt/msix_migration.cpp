#include "chatgpt/msix_migration.h"

#include <optional>

#include "chatgpt/install_flow.h"
#include "chatgpt/managed_install.h"
#include "codex_home/config/credential_store.h"
#include "packages/msix_packages.h"
#include "packages/portable_launch_files.h"

namespace wrenlow::chatgpt {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPortableNotReady = "汉化便携版尚未准备好";
constexpr std::string_view kShortcutsFailed = "创建 ChatGPT 快捷方式失败: ";

Result<packages::InstalledWindowsCodex> portable_copy_at(const fs::path& root) {
  std::optional<packages::InstalledWindowsCodex> install = packages::detect_portable_install(root);
  if (!install) return err(std::string(kPortableNotReady));
  return *install;
}

}  // namespace

MigrationOperations default_migration_operations() {
  MigrationOperations ops;
  ops.close_chatgpt_for_install = [](const ChatGptContext& context) { return close_chatgpt_for_install(context); };
  ops.verify_and_localize_install = [](const ChatGptContext& context, const packages::InstalledWindowsCodex& install) {
    return verify_and_localize_install(context, install);
  };
  return ops;
}

Status<> require_migration_login(platform::CredentialService& credentials,
                                 const records::WriteRealCodexConfigInput& input, std::string_view absent_text) {
  WRENLOW_TRY(std::optional<records::PersistedSessionRecord> session, codex_home::read_remembered_session(credentials));
  if (!session) return err(std::string(absent_text));
  if (session->session.deviceToken != input.device_token) return err(std::string(kMigrationLoginChanged));
  return Ok{};
}

Status<> migrate_to_portable_copy(const ChatGptContext& context, const MigrationServices& services,
                                  const std::string& expected_full_name) {
  WRENLOW_TRY(fs::path root, portable_install_root(context));
  WRENLOW_TRY(packages::InstalledWindowsCodex install, portable_copy_at(root));
  WRENLOW_TRY_STATUS(services.operations.close_chatgpt_for_install(context));
  WRENLOW_TRY_STATUS(services.operations.verify_and_localize_install(context, install));
  WRENLOW_TRY_STATUS(portable_codex_cli_path(context));
  return replace_msix_with_portable(context, root, install, expected_full_name);
}

Status<> replace_msix_with_portable(const ChatGptContext& context, const fs::path& root,
                                    const packages::InstalledWindowsCodex& install,
                                    const std::string& expected_full_name) {
  if (auto shortcuts = packages::repair_portable_shortcuts(root, context.variables()); !shortcuts) {
    return err(std::string(kShortcutsFailed) + packages::display_package_error(shortcuts.error()));
  }
  WRENLOW_TRY_STATUS(write_managed_install_record(context, install));
  // From here on the portable copy is the managed install; a package that stays registered after
  // a second attempt is left without an error.
  auto removed = context.msix->remove_package(expected_full_name);
  if (!removed || !removed->success) (void)context.msix->remove_package(expected_full_name);
  return Ok{};
}

Status<> prepare_portable_shortcuts(const ChatGptContext& context) {
  WRENLOW_TRY(fs::path root, portable_install_root(context));
  WRENLOW_TRY(packages::InstalledWindowsCodex install, portable_copy_at(root));
  if (!packages::portable_resources_verified(install)) return err(std::string("ChatGPT 安装文件尚未准备好"));
  WRENLOW_TRY_STATUS(portable_codex_cli_path(context));
  if (auto shortcuts = packages::repair_portable_shortcuts(root, context.variables()); !shortcuts) {
    return err(std::string(kShortcutsFailed) + packages::display_package_error(shortcuts.error()));
  }
  return Ok{};
}

}  // namespace wrenlow::chatgpt
