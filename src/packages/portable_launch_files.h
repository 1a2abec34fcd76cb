// The launch side of a portable copy: the prepared command that starts its entry executable, the
// three launcher files in its folder, its Start-menu and Desktop shortcuts (short PowerShell
// scripts), and a test start in a throwaway set of folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "packages/error.h"
#include "packages/launch.h"
#include "packages/process.h"
#include "packages/windows_process.h"

namespace wrenlow::packages {

inline constexpr std::string_view kPortableLauncherTargetFile = "codex-portable-launcher.txt";
inline constexpr std::string_view kLaunchManagerFile = "wrenlow-launch-manager.txt";
inline constexpr std::string_view kPortableLauncherFile = "LaunchCodex.exe";

// The portable launcher executable as it was built into this program.
std::string_view portable_launcher_bytes();

// The entry executable's command with the portable environment, not started.
PackageResult<Command> prepare_portable_launch(const std::filesystem::path& entry_executable);

// Writes the launcher files into the root (each only when its content differs) and answers the
// path of LaunchCodex.exe. The launch manager file names this program's own file, and only when
// that is named as this program is.
PackageResult<std::filesystem::path> write_portable_launcher_files(const std::filesystem::path& root);

// The four lines that aim a shortcut at the entry executable, every value a PowerShell literal.
std::string shortcut_script_lines(const std::filesystem::path& entry_executable, const std::filesystem::path& root);
std::string start_menu_shortcut_script(const std::filesystem::path& shortcut,
                                       const std::filesystem::path& entry_executable,
                                       const std::filesystem::path& root);
std::string desktop_shortcut_script(const std::filesystem::path& entry_executable, const std::filesystem::path& root);

// False when the root has no entry executable (or, for the Start menu, APPDATA is not set).
// APPDATA, and the WINDIR that PowerShell is found under, come from `environment`; empty: the
// process's own.
PackageResult<bool> create_start_menu_shortcut(const std::filesystem::path& root,
                                               const EnvironmentLookup& environment = {});
PackageResult<bool> create_desktop_shortcut(const std::filesystem::path& root,
                                            const EnvironmentLookup& environment = {});

PackageStatus repair_portable_shortcuts(const std::filesystem::path& root, const EnvironmentLookup& environment = {});
// Shortcut failures are only diagnostic events here; a launch goes on without them.
PackageStatus repair_shortcuts_for_launch(const std::filesystem::path& root);

// Windows PowerShell (found through `environment`, empty: the process's own) with the script
// under a 180-second total deadline: its trimmed output.
PackageResult<std::string> run_portable_powershell(const std::string& script,
                                                   const EnvironmentLookup& environment = {});

// The waits of the test start; only tests shorten them.
struct PortableHealthTiming {
  std::chrono::milliseconds settle{3000};
  MainWindowTiming window;
  std::chrono::milliseconds cleanup_deadline{30000};
  ShutdownTiming shutdown;
};

// With `launch` false only an entry executable is required; with it true the copy is started
// in fresh folders of its own under the temporary folder, watched (its windows looked for in
// `windows`) until it has settled, and closed again.
PackageStatus run_portable_health_check(const std::filesystem::path& root, bool launch,
                                        const platform::WindowRegistry& windows,
                                        const PortableHealthTiming& timing = {});
PackageStatus check_portable_health(const std::filesystem::path& root, const platform::WindowRegistry& windows);

}  // namespace wrenlow::packages
