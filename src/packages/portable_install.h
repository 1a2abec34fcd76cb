// The portable copy of the ChatGPT app made from a verified MSIX package: prepared completely in
// a staging folder beside the install folder, then swapped in by two renames within one volume,
// with the previous copy kept aside until the new one has passed its check.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "packages/error.h"

namespace wrenlow::packages {

struct PortableInstallReport {
  std::string install_path;
  std::string version;
  std::string message;
  std::vector<std::string> warnings;
  std::optional<std::string> entry_executable;
  std::optional<std::string> rollback_backup;
  bool installed = false;
};

// The steps where the install meets the file system's refusals: Windows refuses a rename or a
// removal while another program holds a file inside (other systems allow both), and a refused
// rename is tried again after a wait. Each empty step is the system's own, and the waits are real.
struct PortableFsOps {
  // Renames over an existing file; answers the system's error.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Removes the folder with everything in it; answers the system's error.
  std::function<std::error_code(const std::filesystem::path& folder)> remove_all;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// A check of the complete staged copy, run before it replaces anything: a copy it refuses never
// takes the place of the install, and its error is the install's.
using PortableStagedCheck = std::function<PackageStatus(const std::filesystem::path& staged_copy)>;

// A rename that the system refuses for a moment (access denied, sharing or lock violation) is
// tried again after 50, 100, ... 5000 ms, nine renames at most; any other error ends it at once.
Status<std::error_code> retry_portable_fs_operation(std::string_view operation, const std::filesystem::path& source,
                                                    const std::filesystem::path& destination,
                                                    const PortableFsOps& ops = {});

// Always an Install error that says what was restored, or why that failed.
PackageError rollback_portable_install(const std::filesystem::path& install_folder,
                                       const std::filesystem::path& rollback_folder, bool had_previous_install,
                                       const PackageError& cause, const PortableFsOps& ops = {});

// Installs the verified package as the portable copy in `install_folder`. The caller has closed
// every process that runs from it. One install at a time per parent folder: a second one while
// the first runs is refused. `check_staged`, when given, judges the staged copy before the swap.
PackageResult<PortableInstallReport> install_portable(const std::filesystem::path& package,
                                                      const std::filesystem::path& install_folder,
                                                      const PortableFsOps& ops = {},
                                                      const PortableStagedCheck& check_staged = {});

}  // namespace wrenlow::packages
