// The registered ChatGPT MSIX package through Windows PowerShell: which copy of the app is
// installed (the package, or a portable copy in a given folder), the package's full name, closing
// its processes, the framework dependency precheck, the sideload, the two removals and the health
// check. Every operation blocks and keeps nothing between calls; each script is built here, its
// outside values entering only through powershell_literal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/error.h"
#include "packages/msix.h"
#include "packages/powershell.h"
#include "packages/records.h"
#include "packages/windows_process.h"

namespace wrenlow::packages {

// What the MSIX work reads from its surroundings; only tests change it.
struct MsixSettings {
  PowerShellSettings powershell;
  ShutdownTiming shutdown;
  // Where the app's windows are asked to close before a shutdown with a grace period.
  platform::WindowRegistry windows;
  // Where the recovery's signal files go; empty: the process's temporary folder.
  std::filesystem::path temp_folder;
  // How long the restore signal stays before it is removed.
  std::chrono::milliseconds restore_removal_delay{10000};
};

// ---- Installed copies and processes

// The hashtable that prints the package object `$<variable>` as an InstalledWindowsCodex.
std::string installed_codex_projection(std::string_view variable = "p");

// The newest registered package (source "msix"), or none; never an error.
std::optional<InstalledWindowsCodex> registered_msix_install(const MsixSettings& settings = {});
// The newest registered package (source "msix"), else what detect_portable_install finds at
// `portable_root`; never an error.
std::optional<InstalledWindowsCodex> query_msix_install(const std::filesystem::path& portable_root,
                                                        const MsixSettings& settings = {});
// A portable copy at `root` (source "portable"), or none; never an error.
std::optional<InstalledWindowsCodex> detect_portable_install(const std::filesystem::path& root);
// The PackageFullName of the newest registered package, or none.
PackageResult<std::optional<std::string>> registered_msix_full_name(const MsixSettings& settings = {});
// Ends every process running from the registered package's install location.
PackageStatus close_msix_processes(std::uint64_t grace_seconds, const MsixSettings& settings = {});

// The scripts, for `package_name` (the library passes "DideRI.Vivid").
std::string msix_install_query_script(std::string_view package_name);
std::string msix_full_name_script(std::string_view package_name);
std::string msix_install_location_script(std::string_view package_name);

// ---- Dependency precheck

struct MsixDependencyPrecheck {
  std::vector<std::string> missing;
  std::string message;
  bool checked = false;
  bool can_proceed = true;

  bool operator==(const MsixDependencyPrecheck&) const = default;
};

// Whether the framework packages the staged package depends on are registered; never fails.
MsixDependencyPrecheck precheck_msix_dependencies(const std::filesystem::path& msix_path,
                                                  const MsixSettings& settings = {});
// "@{ Name = ...; Publisher = ...; MinVersion = ...; ProcessorArchitecture = ... }" per
// dependency, joined with ", "; an absent attribute is $null.
std::string dependency_probe_entries(const std::vector<MsixPackageDependency>& frameworks);
std::string dependency_probe_script(std::string_view entries, const std::optional<std::string>& main_architecture);

// ---- Sideload and removal

// Registers the verified package for the current user, after the offline conflict check; a
// refusal by Windows is a report with `success` false, not an error.
PackageResult<MsixSideloadReport> sideload_msix(const std::filesystem::path& msix_path,
                                                std::string_view package_moniker, const MsixSettings& settings = {});
// Removes every registered package of the user; notes name what other users or provisioning keep.
PackageResult<MsixRemoveReport> remove_msix_packages(const MsixSettings& settings = {});
// Removes exactly the package with this full name; a name that is not one of the app's packages
// is refused before any PowerShell runs.
PackageResult<MsixRemoveReport> remove_msix_package_exact(std::string_view package_full_name,
                                                          const MsixSettings& settings = {});

std::string add_appx_package_script(std::string_view package_path, std::string_view package_name);
std::string remove_msix_packages_script(std::string_view package_name);
std::string remove_msix_package_exact_script(std::string_view package_name, std::string_view package_full_name);

// ---- Health check

struct MsixHealthReport {
  std::string status;
  std::vector<std::string> missing_dependencies;
  std::string failure_kind;  // empty when healthy
  std::string message;       // empty when healthy
  bool healthy = false;
  // The script printed a readable answer or was stopped by its deadline.
  bool probe_ran = false;
  bool package_registered = false;
  bool status_ok = false;
  bool aumid_resolved = false;
  bool activation_ok = false;

  bool operator==(const MsixHealthReport&) const = default;
};

// Starts the newest registered package and requires it to stay alive; closes it again; never fails.
MsixHealthReport check_msix_health(const MsixSettings& settings = {});
// The report drawn from the script's output (a readable answer, so `probe_ran` is set), or none
// when the output is not JSON.
std::optional<MsixHealthReport> read_msix_health(std::string_view output);
std::string msix_health_script(std::string_view package_name, int activation_window_secs, int liveness_window_secs);

}  // namespace wrenlow::packages
