// Before every sideload: an unfinished SYSTEM Windows Update stage operation of the very same
// package blocks the user's own Add-AppxPackage. The conflict probe looks for one in the AppX
// deployment log; when it finds one, a hidden PowerShell helper started through the administrator
// prompt releases exactly that transaction, coordinating with the program and its own watchdogs
// through four signal files in the temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packages/error.h"
#include "packages/msix_packages.h"
#include "packages/records.h"

namespace wrenlow::packages {

// Siblings in the temporary folder: "codex-offline-appx-" and 32 hex digits, four extensions.
struct RecoverySignals {
  std::filesystem::path restore;    // ".restore": the program, after its sideload
  std::filesystem::path started;    // ".recovery-started": the helper, first of all
  std::filesystem::path done;       // ".recovery-done": the helper, at every end
  std::filesystem::path timed_out;  // ".recovery-timed-out": the deadline watchdog

  bool operator==(const RecoverySignals&) const = default;
};

RecoverySignals recovery_signals(const std::filesystem::path& folder, std::string_view stem_hex);

// Permission to sideload; `restore` is the signal to send after Add-AppxPackage, when a
// deployment was released.
struct SideloadPermission {
  std::optional<std::filesystem::path> restore;
};

// The conflict check and, for an active conflict, the recovery; an error means no sideload.
PackageResult<SideloadPermission> sideload_msix_with_recovery(const std::filesystem::path& msix_path,
                                                              std::string_view package_moniker,
                                                              const MsixSettings& settings = {});
// The probe's report, or none when the probe could not run or answered something unreadable.
std::optional<OfflineAppxConflictReport> detect_offline_appx_conflict(std::string_view package_moniker,
                                                                      const MsixSettings& settings = {});
// Runs the elevated helper; answers the restore signal's path.
PackageResult<std::filesystem::path> release_windows_update_deployment(std::string_view package_moniker,
                                                                       const OfflineAppxConflictReport& conflict,
                                                                       const MsixSettings& settings = {});
// Writes "restore" into the signal (never through a link) and removes it after a delay; nothing
// without a path.
void signal_service_restore(const std::optional<std::filesystem::path>& restore, const MsixSettings& settings = {});

std::string offline_conflict_probe_script(std::string_view package_moniker);
std::string offline_recovery_helper_script(std::string_view package_moniker, std::string_view activity_id,
                                           std::string_view file_id, const RecoverySignals& signals,
                                           std::int64_t deadline_unix_ms, int restore_limit_secs);
// The unelevated script that starts PowerShell through the administrator prompt with `arguments`.
std::string elevated_recovery_launcher_script(std::string_view arguments);
// "-NoProfile -NonInteractive -EncodedCommand " and the script encoded for PowerShell.
std::string encoded_command_arguments(std::string_view script);

}  // namespace wrenlow::packages
