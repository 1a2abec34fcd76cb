#include "chatgpt/installation_status.h"

#include <compare>

#include "base/text.h"
#include "chatgpt/managed_install.h"
#include "chatgpt/mirror_metadata.h"
#include "packages/app_version.h"

namespace wrenlow::chatgpt {

records::CodexInstallationStatus installation_status(const std::optional<packages::InstalledWindowsCodex>& install) {
  records::CodexInstallationStatus status;
  if (!install) {
    status.downloadRequired = true;
    status.localizationStatus = "unknown";
    return status;
  }
  status.installed = true;
  status.currentVersion = install->version;
  status.currentBuild = version_build_number(install->version);
  status.installPath = install->path;
  status.localizationStatus = "deferred";
  if (install->source == kSourcePortable) {
    if (packages::portable_resources_verified(*install)) {
      status.readyForWrenLow = true;
    } else {
      status.downloadRequired = true;
      status.localizationStatus = "repairRequired";
      status.localizationReason = "resourceIntegrityFailed";
    }
  } else {
    status.downloadRequired = true;
  }
  return status;
}

bool update_offered(std::string_view installed_version, std::string_view app_version,
                    std::string_view package_version) {
  return packages::compare_app_versions(installed_version, app_version) == std::strong_ordering::less &&
         !equals_ignore_ascii_case(installed_version, package_version);
}

records::CodexInstallationStatus run_detect_codex_installation(const ChatGptContext& context) {
  return installation_status(find_managed_install(context));
}

Result<records::CodexUpdateCheck> run_check_codex_update(const ChatGptContext& context) {
  std::optional<packages::InstalledWindowsCodex> install = find_managed_install(context);
  Result<MirrorMetadata> metadata = fetch_mirror_metadata(context);
  if (!metadata) return err(metadata.error());
  const packages::WindowsPackageSelection& offered = metadata.value().selection;
  records::CodexUpdateCheck check;
  check.latestVersion = offered.version;
  check.latestBuild = version_build_number(offered.version);
  check.downloadSize = offered.content_length;
  if (install) {
    check.installed = true;
    check.currentVersion = install->version;
    check.currentBuild = version_build_number(install->version);
    check.installPath = install->path;
    check.updateAvailable = update_offered(install->version, offered.version, offered.package_version);
  }
  return check;
}

}  // namespace wrenlow::chatgpt
