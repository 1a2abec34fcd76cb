// The ChatGPT app management records: the managed-install record file, the command results and
// the two progress event payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace wrenlow::records {

// `windows-chatgpt-install.json`: the app this program installed itself.
struct ManagedInstallRecord {
  std::string path;
  std::string version;
  // "portable" or "msix".
  std::string source;
  // Portable copies only: SHA-256 of resources/app.asar under `path`, lower-case hex.
  std::optional<std::string> asarSha256;

  bool operator==(const ManagedInstallRecord&) const = default;
};
WRENLOW_JSON_RECORD(ManagedInstallRecord, required("path", &ManagedInstallRecord::path),
                    required("version", &ManagedInstallRecord::version),
                    required("source", &ManagedInstallRecord::source),
                    defaulted("asarSha256", &ManagedInstallRecord::asarSha256));

struct CodexInstallResult {
  bool installed = false;
  bool alreadyInstalled = false;
  std::string appPath;
  std::string message;
  std::optional<std::string> oldMsixPackage;

  bool operator==(const CodexInstallResult&) const = default;
};
WRENLOW_JSON_RECORD(CodexInstallResult, required("installed", &CodexInstallResult::installed),
                    required("alreadyInstalled", &CodexInstallResult::alreadyInstalled),
                    required("appPath", &CodexInstallResult::appPath),
                    required("message", &CodexInstallResult::message),
                    optional("oldMsixPackage", &CodexInstallResult::oldMsixPackage));

struct CodexUpdateResult {
  bool updated = false;
  std::string fromVersion;
  std::string toVersion;
  std::string message;

  bool operator==(const CodexUpdateResult&) const = default;
};
WRENLOW_JSON_RECORD(CodexUpdateResult, required("updated", &CodexUpdateResult::updated),
                    required("fromVersion", &CodexUpdateResult::fromVersion),
                    required("toVersion", &CodexUpdateResult::toVersion),
                    required("message", &CodexUpdateResult::message));

struct CodexUpdateCheck {
  bool installed = false;
  bool updateAvailable = false;
  std::optional<std::string> currentVersion;
  std::optional<std::uint64_t> currentBuild;
  std::optional<std::string> latestVersion;
  std::optional<std::uint64_t> latestBuild;
  std::optional<std::uint64_t> downloadSize;
  std::optional<std::string> installPath;

  bool operator==(const CodexUpdateCheck&) const = default;
};
WRENLOW_JSON_RECORD(CodexUpdateCheck, required("installed", &CodexUpdateCheck::installed),
                    required("updateAvailable", &CodexUpdateCheck::updateAvailable),
                    optional("currentVersion", &CodexUpdateCheck::currentVersion),
                    optional("currentBuild", &CodexUpdateCheck::currentBuild),
                    optional("latestVersion", &CodexUpdateCheck::latestVersion),
                    optional("latestBuild", &CodexUpdateCheck::latestBuild),
                    optional("downloadSize", &CodexUpdateCheck::downloadSize),
                    optional("installPath", &CodexUpdateCheck::installPath));

struct CodexInstallationStatus {
  bool installed = false;
  bool readyForWrenLow = false;
  bool downloadRequired = false;
  std::optional<std::string> currentVersion;
  std::optional<std::uint64_t> currentBuild;
  std::optional<std::string> installPath;
  // "unknown", "deferred" or "repairRequired".
  std::string localizationStatus;
  // Empty, or "resourceIntegrityFailed".
  std::string localizationReason;

  bool operator==(const CodexInstallationStatus&) const = default;
};
WRENLOW_JSON_RECORD(CodexInstallationStatus, required("installed", &CodexInstallationStatus::installed),
                    // The page reads this exact spelling.
                    required("readyForWrenLow", &CodexInstallationStatus::readyForWrenLow),
                    required("downloadRequired", &CodexInstallationStatus::downloadRequired),
                    optional("currentVersion", &CodexInstallationStatus::currentVersion),
                    optional("currentBuild", &CodexInstallationStatus::currentBuild),
                    optional("installPath", &CodexInstallationStatus::installPath),
                    required("localizationStatus", &CodexInstallationStatus::localizationStatus),
                    required("localizationReason", &CodexInstallationStatus::localizationReason));

struct CodexOpenResult {
  bool opened = false;
  bool localizationReady = false;

  bool operator==(const CodexOpenResult&) const = default;
};
WRENLOW_JSON_RECORD(CodexOpenResult, required("opened", &CodexOpenResult::opened),
                    required("localizationReady", &CodexOpenResult::localizationReady));

struct CodexLocalizationRepair {
  bool downloadRequired = false;

  bool operator==(const CodexLocalizationRepair&) const = default;
};
WRENLOW_JSON_RECORD(CodexLocalizationRepair, required("downloadRequired", &CodexLocalizationRepair::downloadRequired));

// Payload of "codex-install-progress".
struct CodexInstallProgress {
  std::string requestId;
  std::string phase;
  std::uint64_t downloadedBytes = 0;
  std::optional<std::uint64_t> totalBytes;

  bool operator==(const CodexInstallProgress&) const = default;
};
WRENLOW_JSON_RECORD(CodexInstallProgress, required("requestId", &CodexInstallProgress::requestId),
                    required("phase", &CodexInstallProgress::phase),
                    required("downloadedBytes", &CodexInstallProgress::downloadedBytes),
                    optional("totalBytes", &CodexInstallProgress::totalBytes));

// Payload of "codex-update-progress".
struct CodexUpdateProgress {
  std::string requestId;
  // "downloading" or "installing".
  std::string phase;
  std::optional<std::uint64_t> downloadedBytes;
  std::optional<std::uint64_t> totalBytes;
  std::optional<std::uint64_t> resumedBytes;

  bool operator==(const CodexUpdateProgress&) const = default;
};
WRENLOW_JSON_RECORD(CodexUpdateProgress, required("requestId", &CodexUpdateProgress::requestId),
                    required("phase", &CodexUpdateProgress::phase),
                    optional("downloadedBytes", &CodexUpdateProgress::downloadedBytes),
                    optional("totalBytes", &CodexUpdateProgress::totalBytes),
                    optional("resumedBytes", &CodexUpdateProgress::resumedBytes));

// The shape the page's close dialog reads; the program never sends one.
struct CloseCheck {
  bool weixinActive = false;
  bool chatgptTaskActive = false;
  bool selfUpdateActive = false;
  bool canExit = false;

  bool operator==(const CloseCheck&) const = default;
};
WRENLOW_JSON_RECORD(CloseCheck, required("weixinActive", &CloseCheck::weixinActive),
                    required("chatgptTaskActive", &CloseCheck::chatgptTaskActive),
                    required("selfUpdateActive", &CloseCheck::selfUpdateActive),
                    required("canExit", &CloseCheck::canExit));

Result<ManagedInstallRecord> managed_install_record_from_json(std::string_view bytes);
// The record file's two-space pretty text.
std::string managed_install_record_to_json(const ManagedInstallRecord& record);

// Compact command results and event payloads.
std::string codex_install_result_to_json(const CodexInstallResult& result);
std::string codex_update_result_to_json(const CodexUpdateResult& result);
std::string codex_update_check_to_json(const CodexUpdateCheck& check);
std::string codex_installation_status_to_json(const CodexInstallationStatus& status);
std::string codex_open_result_to_json(const CodexOpenResult& result);
std::string codex_localization_repair_to_json(const CodexLocalizationRepair& repair);
std::string codex_install_progress_to_json(const CodexInstallProgress& progress);
std::string codex_update_progress_to_json(const CodexUpdateProgress& progress);
std::string close_check_to_json(const CloseCheck& check);

}  // namespace wrenlow::records
