// The app's interface language in its Chromium files (Local State and the profile's
// Preferences), set to Simplified Chinese through verified temporary files moved over the targets,
// with one backup of each file as it was before the program first changed it; and whether a
// portable copy's resources pass the integrity check.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/paths.h"
#include "json/json.h"
#include "packages/error.h"
#include "packages/records.h"

namespace wrenlow::packages {

struct LocalizationStatus {
  std::string status;  // "checking" or "repairRequired"
  std::string reason;  // "localeMissing" or empty
  bool resourcesReady = false;
  bool preferencesConfigured = false;

  bool operator==(const LocalizationStatus&) const = default;
};
WRENLOW_JSON_RECORD(LocalizationStatus, required("status", &LocalizationStatus::status),
                    required("reason", &LocalizationStatus::reason),
                    required("resourcesReady", &LocalizationStatus::resourcesReady),
                    required("preferencesConfigured", &LocalizationStatus::preferencesConfigured));

// APPDATA (the app's Chromium files) and LOCALAPPDATA (the status file) come from `environment`,
// the caller's view of the user's folders; an empty value, or no lookup, counts as unset.
PackageResult<LocalizationStatus> configure_app_locale(const InstalledWindowsCodex& install,
                                                       const EnvironmentLookup& environment);
PackageStatus set_preferences_languages(const std::filesystem::path& preferences);
PackageResult<std::string> resolve_chromium_profile(const std::filesystem::path& user_data_dir);
PackageResult<std::filesystem::path> localization_status_path(const EnvironmentLookup& environment);
PackageStatus write_localization_status(const LocalizationStatus& status, const EnvironmentLookup& environment);

// The integrity check of an install's app.asar against its entry executable (true when it passes).
using AsarIntegrityCheck =
    std::function<bool(const std::filesystem::path& install_root, const std::filesystem::path& app_asar)>;
bool portable_resources_verified(const InstalledWindowsCodex& install, const AsarIntegrityCheck& verify_asar_integrity);
// The same with the archive's own integrity check against the entry executable's record.
bool portable_resources_verified(const InstalledWindowsCodex& install);

}  // namespace wrenlow::packages
