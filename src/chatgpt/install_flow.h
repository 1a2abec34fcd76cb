// The one routine that brings the managed ChatGPT app to the version the package mirror offers:
// the offer and its confirmation, the resumable download (or a verified earlier one), the
// package's size, digest and identity, every running instance closed, one or two ordered install
// attempts, the result detected again, verified and localized, the shortcuts and the record.
// Progress goes to the page as "codex-install-progress" and "codex-update-progress".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "packages/records.h"

namespace wrenlow::chatgpt {

inline constexpr std::string_view kInstallProgressEvent = "codex-install-progress";
inline constexpr std::string_view kUpdateProgressEvent = "codex-update-progress";

// Sends one event with its JSON payload to the page; never fails.
using ProgressEvents = std::function<void(std::string_view event, std::string payload_json)>;

// What the user confirmed before an update.
struct UpdateExpectation {
  std::uint64_t expectedFromBuild = 0;
  std::uint64_t expectedToBuild = 0;
  std::string expectedPath;
};

enum class InstallAttempt { Portable, Msix };
std::string_view install_attempt_name(InstallAttempt attempt);

// One event of each kind for `phase`.
void emit_install_progress(const ProgressEvents& events, std::string_view request_id, std::string_view phase,
                           std::uint64_t downloaded, std::optional<std::uint64_t> total);

std::vector<InstallAttempt> install_attempt_order(bool msix_first, bool allow_msix);

// The install the user confirmed is still the one in place, and the offer is still the one shown.
Status<> confirm_update_target(const std::optional<UpdateExpectation>& expectation,
                               const std::optional<packages::InstalledWindowsCodex>& current, std::string_view offered);

// What building the portable copy reported.
struct PortableInstallOutcome {
  bool success = false;
  std::string message;
  // The staged copy failed the app's resource check before it could replace anything; `message`
  // is that check's error.
  bool resources_rejected = false;
};

// The portable copy of the verified package built in `install_folder`, its staged copy put through
// the check the flow makes of the installed one first: a package whose app resources fail it never
// replaces a working install.
packages::PackageResult<PortableInstallOutcome> install_portable_copy(const std::filesystem::path& package,
                                                                      const std::filesystem::path& install_folder);

// Ends every running instance of the app: the portable root, the registered package's folder, and
// the folder the record names when it plainly holds the app.
Status<> close_chatgpt_for_install(const ChatGptContext& context);

// A portable copy's resources checked (and a damaged app.asar restored); the language preferences
// written, which may fail without failing the install.
Status<> verify_and_localize_install(const ChatGptContext& context, const packages::InstalledWindowsCodex& install);

// find_managed_install up to eight times, one re-detection pause apart.
std::optional<packages::InstalledWindowsCodex> wait_for_managed_install(const ChatGptContext& context);

// A portable copy that no managed-install record names, with no package of the app registered: an
// install that stopped after its copy was in place (its shortcuts could not be made). An install
// without `force` finishes it.
bool unfinished_portable_install(const ChatGptContext& context, const packages::InstalledWindowsCodex& install);

// LOCALAPPDATA/Wrenlow/downloads.
Result<std::filesystem::path> download_folder(const ChatGptContext& context);

// Installs or updates; answers the app now in place. Without `force` an app already managed is
// answered at once, also while another run is in progress. Runs one at a time in the machine's user
// session: a second run waits for the first, and then answers what the first installed when it
// needs no force.
Result<packages::InstalledWindowsCodex> install_or_update_chatgpt(const ChatGptContext& context,
                                                                  const ProgressEvents& events,
                                                                  std::string_view request_id, bool force,
                                                                  const std::optional<UpdateExpectation>& expectation);

}  // namespace wrenlow::chatgpt
