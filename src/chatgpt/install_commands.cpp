#include "chatgpt/install_commands.h"

#include <compare>

#include "base/path_text.h"
#include "base/text.h"
#include "chatgpt/managed_install.h"
#include "packages/app_version.h"
#include "packages/msix_packages.h"

namespace wrenlow::chatgpt {

namespace fs = std::filesystem;

std::optional<std::string> old_msix_package_name(const ChatGptContext& context) {
  if (!has_source(find_managed_install(context), kSourceMsix)) return std::nullopt;
  return context.msix->registered_full_name();
}

Result<fs::path> install_chatgpt(const ChatGptContext& context, const ProgressEvents& events,
                                 std::string_view request_id, bool force_repair) {
  std::optional<packages::InstalledWindowsCodex> managed = find_managed_install(context);
  if (!force_repair) {
    if (managed && !unfinished_portable_install(context, *managed)) return path_from_utf8(managed->path);
    Result<packages::InstalledWindowsCodex> installed =
        install_or_update_chatgpt(context, events, request_id, false, std::nullopt);
    if (!installed) return err(installed.error());
    return path_from_utf8(installed.value().path);
  }
  if (has_source(managed, kSourceMsix)) {
    // A verified portable copy at least as new as the package serves without a download.
    Result<fs::path> root = portable_install_root(context);
    if (root) {
      std::optional<packages::InstalledWindowsCodex> copy = packages::detect_portable_install(root.value());
      if (copy && packages::portable_resources_verified(*copy) && portable_codex_cli_path(context) &&
          packages::compare_app_versions(copy->version, managed->version) != std::strong_ordering::less) {
        // The copy may be running; its resources are only checked and repaired once it is closed.
        if (auto closed = context.windows->shut_down_app_under(root.value()); !closed) {
          return err(packages::display_package_error(closed.error()));
        }
        WRENLOW_TRY_STATUS(verify_and_localize_install(context, *copy));
        return root.value();
      }
    }
  }
  Result<packages::InstalledWindowsCodex> installed =
      install_or_update_chatgpt(context, events, request_id, true, std::nullopt);
  if (!installed) return err(installed.error());
  return path_from_utf8(installed.value().path);
}

Result<records::CodexInstallResult> run_install_codex_app(const ChatGptContext& context, const ProgressEvents& events,
                                                          std::string_view request_id, bool force_repair) {
  const bool cli_before = managed_codex_cli_path(context).has_value();
  std::optional<std::string> old_msix = force_repair ? old_msix_package_name(context) : std::nullopt;
  Result<fs::path> path = install_chatgpt(context, events, request_id, force_repair);
  if (!path) return err(path.error());
  return records::CodexInstallResult{true, cli_before, utf8_lossy(path_to_utf8(path.value())), "ChatGPT 已安装",
                                     std::move(old_msix)};
}

Result<records::CodexUpdateResult> run_update_codex_app(const ChatGptContext& context, const ProgressEvents& events,
                                                        std::string_view request_id,
                                                        const UpdateExpectation& expectation) {
  std::optional<packages::InstalledWindowsCodex> before = find_managed_install(context);
  const std::string from = before ? before->version : "未安装";
  Result<packages::InstalledWindowsCodex> installed =
      install_or_update_chatgpt(context, events, request_id, true, expectation);
  if (!installed) return err(installed.error());
  return records::CodexUpdateResult{true, from, installed.value().version, "ChatGPT 已更新"};
}

}  // namespace wrenlow::chatgpt
