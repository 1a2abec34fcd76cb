// What the package library reads back from the PowerShell scripts it runs: each script prints
// one compact JSON value, read here by one reader per record. The library writes none of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace wrenlow::packages {

// One installed copy of the ChatGPT app (the registered MSIX package or a portable copy).
struct InstalledWindowsCodex {
  std::string path;
  std::string version;
  std::optional<std::string> arch;
  // "msix" or "portable"; compared exactly by every consumer.
  std::string source;
  std::optional<std::string> packageFamilyName;
  // Seconds since 1970 of the install's last write; filled in by detection, never by a script.
  std::optional<std::uint64_t> installedAt;

  bool operator==(const InstalledWindowsCodex&) const = default;
};
WRENLOW_JSON_RECORD(InstalledWindowsCodex, required("path", &InstalledWindowsCodex::path),
                    required("version", &InstalledWindowsCodex::version),
                    optional("arch", &InstalledWindowsCodex::arch), required("source", &InstalledWindowsCodex::source),
                    optional("packageFamilyName", &InstalledWindowsCodex::packageFamilyName),
                    optional("installedAt", &InstalledWindowsCodex::installedAt));

struct RegisteredMsixApp {
  std::string packageFamilyName;
  // May be empty; the launch refuses an empty one.
  std::string appId;

  bool operator==(const RegisteredMsixApp&) const = default;
};
WRENLOW_JSON_RECORD(RegisteredMsixApp, required("packageFamilyName", &RegisteredMsixApp::packageFamilyName),
                    required("appId", &RegisteredMsixApp::appId));

struct MsixSideloadReport {
  bool success = false;
  std::string message;
  std::optional<InstalledWindowsCodex> installed;
  bool fallbackRecommended = false;
  std::optional<std::string> rawError;

  bool operator==(const MsixSideloadReport&) const = default;
};
WRENLOW_JSON_RECORD(MsixSideloadReport, required("success", &MsixSideloadReport::success),
                    required("message", &MsixSideloadReport::message),
                    optional("installed", &MsixSideloadReport::installed),
                    required("fallbackRecommended", &MsixSideloadReport::fallbackRecommended),
                    optional("rawError", &MsixSideloadReport::rawError));

struct MsixRemoveReport {
  bool success = false;
  std::string message;
  std::optional<std::string> rawError;
  std::vector<std::string> notes;

  bool operator==(const MsixRemoveReport&) const = default;
};
WRENLOW_JSON_RECORD(MsixRemoveReport, required("success", &MsixRemoveReport::success),
                    required("message", &MsixRemoveReport::message), optional("rawError", &MsixRemoveReport::rawError),
                    defaulted("notes", &MsixRemoveReport::notes));

struct OfflineAppxConflictReport {
  bool active = false;
  std::optional<std::string> activityId;
  std::optional<std::string> fileId;
  std::string message;

  bool operator==(const OfflineAppxConflictReport&) const = default;
};
WRENLOW_JSON_RECORD(OfflineAppxConflictReport, required("active", &OfflineAppxConflictReport::active),
                    optional("activityId", &OfflineAppxConflictReport::activityId),
                    optional("fileId", &OfflineAppxConflictReport::fileId),
                    required("message", &OfflineAppxConflictReport::message));

struct ElevatedRecoveryLaunchReport {
  bool started = false;
  // -1 when starting the elevated process failed.
  std::int32_t exitCode = 0;
  std::string error;

  bool operator==(const ElevatedRecoveryLaunchReport&) const = default;
};
WRENLOW_JSON_RECORD(ElevatedRecoveryLaunchReport, required("started", &ElevatedRecoveryLaunchReport::started),
                    required("exitCode", &ElevatedRecoveryLaunchReport::exitCode),
                    required("error", &ElevatedRecoveryLaunchReport::error));

// Each takes a script's whole (trimmed) standard output; the error text carries the position.
Result<InstalledWindowsCodex> installed_windows_codex_from_json(std::string_view text);
Result<RegisteredMsixApp> registered_msix_app_from_json(std::string_view text);
Result<MsixSideloadReport> msix_sideload_report_from_json(std::string_view text);
Result<MsixRemoveReport> msix_remove_report_from_json(std::string_view text);
Result<OfflineAppxConflictReport> offline_appx_conflict_report_from_json(std::string_view text);
Result<ElevatedRecoveryLaunchReport> elevated_recovery_launch_report_from_json(std::string_view text);

}  // namespace wrenlow::packages
