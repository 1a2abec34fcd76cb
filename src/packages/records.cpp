#include "packages/records.h"

namespace wrenlow::packages {

Result<InstalledWindowsCodex> installed_windows_codex_from_json(std::string_view text) {
  return json::from_json<InstalledWindowsCodex>(text);
}

Result<RegisteredMsixApp> registered_msix_app_from_json(std::string_view text) {
  return json::from_json<RegisteredMsixApp>(text);
}

Result<MsixSideloadReport> msix_sideload_report_from_json(std::string_view text) {
  return json::from_json<MsixSideloadReport>(text);
}

Result<MsixRemoveReport> msix_remove_report_from_json(std::string_view text) {
  return json::from_json<MsixRemoveReport>(text);
}

Result<OfflineAppxConflictReport> offline_appx_conflict_report_from_json(std::string_view text) {
  return json::from_json<OfflineAppxConflictReport>(text);
}

Result<ElevatedRecoveryLaunchReport> elevated_recovery_launch_report_from_json(std::string_view text) {
  return json::from_json<ElevatedRecoveryLaunchReport>(text);
}

}  // namespace wrenlow::packages
