#include "packages/portable_install.h"

#include <algorithm>
#include <array>
#include <thread>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "io/atomic_file.h"
#include "packages/app_version.h"
#include "packages/diagnostics.h"
#include "packages/entry_executable.h"
#include "packages/msix.h"
#include "packages/portable_extraction.h"
#include "packages/portable_launch_files.h"
#include "platform/atomic_replace.h"
#include "platform/executable_file.h"
#include "platform/file_lock.h"
#include "platform/no_follow_files.h"
#include "platform/random.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::portable";
constexpr std::string_view kStagingRoot = ".wrenlow-staging";
constexpr std::string_view kStagingPrefix = "portable-";
constexpr std::string_view kRollbackPrefix = "Codex.rollback-";
constexpr std::string_view kLockFile = "install.lock";
// The waits between renames that the system refused for a moment.
constexpr std::array<std::chrono::milliseconds, 8> kRetryDelays = {
    std::chrono::milliseconds(50),   std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400),  std::chrono::milliseconds(800), std::chrono::milliseconds(1600),
    std::chrono::milliseconds(2500), std::chrono::milliseconds(5000)};

std::string path_text(const fs::path& path) { return utf8_lossy(path_to_utf8(path)); }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Access denied, sharing violation and lock violation (Win32 codes): another process still holds
// the file. The POSIX rename has no such refusal, and its errno never counts.
bool retryable(const std::error_code& ec) {
  return ec.category() == std::system_category() && (ec.value() == 5 || ec.value() == 32 || ec.value() == 33);
}

// The platform's rename, which keeps the system's own code: the standard library's reports a file
// held open on Windows as a generic "input/output error", never as the sharing violation it is.
std::error_code default_rename(const fs::path& from, const fs::path& to) { return platform::rename_path(from, to); }

// A link inside the tree loses only its name; what it leads to is not the install's to remove.
std::error_code default_remove_all(const fs::path& folder) { return platform::remove_tree_no_follow(folder); }

std::error_code remove_with(const PortableFsOps& ops, const fs::path& folder) {
  return ops.remove_all ? ops.remove_all(folder) : default_remove_all(folder);
}

PackageError io(std::string_view step, const std::error_code& ec) {
  return PackageError::io(std::string(step) + ": " + os_error_text(ec));
}

// Package members carry no run permission of their own; the app's programs (ChatGPT.exe, the
// Codex CLI beside it, its helpers) must run from the copy, as they do on Windows by their name.
PackageStatus allow_running_programs(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || to_ascii_lower(path_text(it->path().extension())) != ".exe") continue;
    if (auto allowed = platform::allow_running(it->path()); !allowed.ok())
      return err(PackageError::io("allow running " + path_text(it->path()) + ": " + allowed.error()));
  }
  if (ec) return err(io("list payload programs", ec));
  return {};
}

PackageStatus create_folder(std::string_view step, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(io(step, ec));
  return {};
}

// A plain name that cannot climb out of the folder it is joined to.
bool plain_piece(std::string_view piece) {
  return piece != "." && piece != ".." && piece.find(':') == std::string_view::npos &&
         !path_from_utf8(piece).has_root_path();
}

// The first file under `folder` named `wanted` (ASCII case ignored); linked folders are not entered.
PackageResult<std::optional<fs::path>> search_named(const fs::path& folder, std::string_view wanted) {
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path at = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(at, ec);
    if (ec) return err(io("walk extracted MSIX", ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return err(io("walk extracted MSIX entry", ec));
      // Asked of the platform: on Windows the standard library's link status follows links. Only a
      // link or junction is not entered; other reparse points are searched as what they hold.
      const Result<bool> link = platform::is_name_surrogate_link(it->path());
      if (!link.ok()) return err(PackageError::io("walk extracted MSIX entry: " + link.error()));
      if (*link) continue;
      const fs::file_status status = it->symlink_status(ec);
      if (ec) return err(io("walk extracted MSIX entry", ec));
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
        continue;
      }
      const std::string name = path_to_utf8(it->path().filename());
      if (is_valid_utf8(name) && equals_ignore_ascii_case(name, wanted)) return std::optional<fs::path>(it->path());
    }
    if (ec) return err(io("walk extracted MSIX entry", ec));
  }
  return std::optional<fs::path>();
}

PackageResult<fs::path> choose_entry_executable(const fs::path& extracted, std::string_view manifest) {
  if (const auto declared = manifest_application_executable(manifest)) {
    std::string slashed = *declared;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    fs::path relative;
    bool usable = true;
    for (std::string_view rest = slashed; usable;) {
      const auto slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      if (!piece.empty()) {
        usable = plain_piece(piece);
        relative /= path_from_utf8(piece);
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    std::error_code ec;
    if (usable && !relative.empty() && fs::is_regular_file(extracted / relative, ec)) return extracted / relative;
    return err(PackageError::msix_manifest("MSIX manifest declares entry executable '" + *declared +
                                           "' but it is missing from the payload"));
  }
  for (const char* name : {"ChatGPT.exe", "Codex.exe"}) {
    WRENLOW_TRY(const auto found, search_named(extracted, name));
    if (found) return *found;
  }
  return err(PackageError::msix_manifest("MSIX did not contain an app entry executable (ChatGPT.exe / Codex.exe)"));
}

// Beside the payload it came with, with the access the extracted and copied files have. A refusal
// the system gives a code for is told by the C runtime's errno it stands for, on every system alike
// (on Windows a rename refused with ERROR_ACCESS_DENIED is EACCES), as the extracted files' own
// write failures are.
PackageStatus write_manifest(const fs::path& file, std::string_view text) {
  auto written = io::replace_file_contents(
      file, text, {.access = io::FileAccess::kNewFileDefault, .permissions = std::nullopt, .read_back = false});
  if (written.ok()) return {};
  const io::WriteFailure& failure = written.error();
  const std::error_condition portable = failure.code.default_error_condition();
  if (failure.code && portable.category() == std::generic_category())
    return err(io("write portable AppxManifest.xml", std::error_code(portable.value(), std::generic_category())));
  return err(PackageError::io("write portable AppxManifest.xml: " + failure.text));
}

// Folders beside the install that earlier runs left behind: staging folders of installs that did
// not finish (each a full copy of the app), and rollback folders that could not be removed or
// moved back. Failures are only reported.
void remove_stale_folders(const fs::path& folder, std::string_view prefix, const PortableFsOps& ops) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (!name.starts_with(prefix)) continue;
    const Result<bool> link = platform::is_link_or_reparse_point(it->path());
    std::error_code kind_ec;
    if (link.ok() && !*link && fs::is_directory(it->symlink_status(kind_ec))) stale.push_back(it->path());
  }
  for (const fs::path& leftover : stale) {
    if (const std::error_code removed = remove_with(ops, leftover))
      emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                      "stale portable folder could not be removed path=" + path_text(leftover) +
                          " error=" + os_error_text(removed));
  }
}

std::string operation_facts(const fs::path& source, const fs::path& destination) {
  return "source_exists=" + std::string(path_exists(source) ? "true" : "false") +
         " destination_exists=" + std::string(path_exists(destination) ? "true" : "false") +
         " source=" + path_text(source) + " destination=" + path_text(destination);
}

PackageStatus renamed(std::string_view operation, const fs::path& source, const fs::path& destination,
                      const PortableFsOps& ops) {
  auto moved = retry_portable_fs_operation(operation, source, destination, ops);
  if (!moved.ok()) return err(io(operation, moved.error()));
  return {};
}

}  // namespace

Status<std::error_code> retry_portable_fs_operation(std::string_view operation, const fs::path& source,
                                                    const fs::path& destination, const PortableFsOps& ops) {
  for (std::size_t attempt = 1;; ++attempt) {
    const std::error_code ec = ops.rename ? ops.rename(source, destination) : default_rename(source, destination);
    if (!ec) {
      if (attempt > 1)
        emit_diagnostic(DiagnosticLevel::Info, kTarget,
                        "portable filesystem operation succeeded after retry operation=" + std::string(operation) +
                            " attempts=" + std::to_string(attempt) + " source=" + path_text(source) +
                            " destination=" + path_text(destination));
      return {};
    }
    const bool may_retry = retryable(ec);
    if (may_retry && attempt <= kRetryDelays.size()) {
      const auto delay = kRetryDelays[attempt - 1];
      emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                      "portable filesystem operation temporarily blocked operation=" + std::string(operation) +
                          " attempt=" + std::to_string(attempt) + " raw_os_error=" + std::to_string(ec.value()) + " " +
                          operation_facts(source, destination) + " error=" + os_error_text(ec) +
                          "; retrying_in_ms=" + std::to_string(delay.count()));
      if (ops.sleep) {
        ops.sleep(delay);
      } else {
        std::this_thread::sleep_for(delay);
      }
      continue;
    }
    emit_diagnostic(DiagnosticLevel::Error, kTarget,
                    "portable filesystem operation failed operation=" + std::string(operation) +
                        " attempts=" + std::to_string(attempt) + " retryable=" + (may_retry ? "true" : "false") +
                        " raw_os_error=" + std::to_string(ec.value()) + " " + operation_facts(source, destination) +
                        " error=" + os_error_text(ec));
    return err(ec);
  }
}

PackageError rollback_portable_install(const fs::path& install_folder, const fs::path& rollback_folder,
                                       bool had_previous_install, const PackageError& cause, const PortableFsOps& ops) {
  const std::string caused = display_package_error(cause);
  const auto failed = [&](const PackageError& own) {
    return PackageError::install(caused + "; rollback failed: " + display_package_error(own));
  };
  if (had_previous_install && !path_exists(rollback_folder))
    return failed(PackageError::install("portable rollback backup is missing: " + path_text(rollback_folder)));
  if (path_exists(install_folder)) {
    if (const std::error_code ec = remove_with(ops, install_folder))
      return failed(io("remove failed portable install", ec));
  }
  if (had_previous_install) {
    if (auto restored = renamed("restore portable rollback backup", rollback_folder, install_folder, ops);
        !restored.ok())
      return failed(restored.error());
  }
  return PackageError::install(caused + "; " +
                               (had_previous_install ? "previous install was restored"
                                                     : "new install was removed and the absent state was restored"));
}

PackageResult<PortableInstallReport> install_portable(const fs::path& package, const fs::path& install_folder,
                                                      const PortableFsOps& ops,
                                                      const PortableStagedCheck& check_staged) {
  const fs::path parent = install_folder.has_parent_path() ? install_folder.parent_path() : install_folder;
  WRENLOW_TRY_STATUS(create_folder("create install parent", parent));

  // One install at a time: the swap, and the clean-up of staging folders left behind, assume that
  // nobody else works beside the install folder.
  const fs::path staging_root = parent / path_from_utf8(kStagingRoot);
  WRENLOW_TRY_STATUS(create_folder("create portable staging", staging_root));
  auto lock = platform::try_lock_file(staging_root / path_from_utf8(kLockFile));
  if (!lock.ok()) {
    if (lock.error().kind == platform::LockFailure::Busy)
      return err(PackageError::install("another portable install is running in " + path_text(parent)));
    return err(PackageError::io("lock portable install: " + lock.error().text));
  }
  remove_stale_folders(staging_root, kStagingPrefix, ops);

  auto fresh = platform::new_uuid_text();
  if (!fresh.ok()) return err(PackageError::io("create install id: " + fresh.error()));
  const std::string id = *fresh;
  const fs::path staging = staging_root / path_from_utf8(std::string(kStagingPrefix) + id);
  const fs::path extracted = staging / "extracted";
  const fs::path payload = staging / "payload";

  if (path_exists(staging)) {
    if (const std::error_code ec = remove_with(ops, staging)) return err(io("clear portable staging", ec));
  }
  WRENLOW_TRY_STATUS(create_folder("create portable staging", staging));
  if (path_exists(extracted)) {
    if (const std::error_code ec = remove_with(ops, extracted)) return err(io("clear extracted dir", ec));
  }
  if (path_exists(payload)) {
    if (const std::error_code ec = remove_with(ops, payload)) return err(io("clear payload dir", ec));
  }
  WRENLOW_TRY_STATUS(create_folder("create extracted dir", extracted));

  WRENLOW_TRY(const std::string manifest, extract_msix_payload(package, extracted));
  WRENLOW_TRY(const MsixPackageIdentity identity, parse_msix_identity(manifest));
  WRENLOW_TRY(const fs::path entry, choose_entry_executable(extracted, manifest));
  WRENLOW_TRY_STATUS(copy_dir_tree(entry.parent_path(), payload));
  WRENLOW_TRY_STATUS(allow_running_programs(payload));
  WRENLOW_TRY_STATUS(write_manifest(payload / "AppxManifest.xml", manifest));
  WRENLOW_TRY(const fs::path launcher, write_portable_launcher_files(payload));
  (void)launcher;
  // Until here nothing outside the staging folder has changed: a copy that fails its check leaves
  // the previous install exactly as it was, and its whole app copy goes at once, as after a failed
  // health check.
  if (check_staged) {
    if (auto checked = check_staged(payload); !checked.ok()) {
      (void)remove_with(ops, staging);
      return err(std::move(checked).error());
    }
  }

  const fs::path rollback = parent / path_from_utf8(std::string(kRollbackPrefix) + id);
  const bool had_previous = path_exists(install_folder);
  if (had_previous) WRENLOW_TRY_STATUS(renamed("move current install to rollback", install_folder, rollback, ops));
  if (auto placed = renamed("install portable payload", payload, install_folder, ops); !placed.ok())
    return err(rollback_portable_install(install_folder, rollback, had_previous, placed.error(), ops));
  // Without a start no window is looked for.
  if (auto checked = run_portable_health_check(install_folder, false, {}); !checked.ok()) {
    (void)remove_with(ops, staging);
    return err(rollback_portable_install(install_folder, rollback, had_previous, checked.error(), ops));
  }

  PortableInstallReport report;
  if (const auto found = find_entry_executable(install_folder)) report.entry_executable = path_text(*found);
  if (had_previous && path_exists(rollback)) {
    if (const std::error_code ec = remove_with(ops, rollback)) {
      report.warnings.push_back("Portable rollback backup could not be removed after successful install: " +
                                os_error_text(ec));
      report.rollback_backup = path_text(rollback);
    }
  }
  // Only now that the new copy is in place and checked does no rollback folder hold the only copy.
  if (!report.rollback_backup) remove_stale_folders(parent, kRollbackPrefix, ops);
  (void)remove_with(ops, staging);
  report.install_path = path_text(install_folder);
  report.version = installed_app_version(install_folder).value_or(identity.version);
  report.message = "Portable Codex install completed.";
  report.installed = true;
  return report;
}

}  // namespace wrenlow::packages
