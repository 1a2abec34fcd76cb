// Starting the installed ChatGPT app: the MSIX package by activation of its application user model
// id, a portable copy by running its entry executable and waiting until it has settled; both
// optionally with a loopback remote-debugging endpoint and the Simplified Chinese interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packages/error.h"
#include "packages/powershell.h"
#include "packages/process.h"
#include "packages/records.h"
#include "platform/msix_activation.h"

namespace wrenlow::packages {

struct LaunchOptions {
  std::optional<std::uint16_t> remote_debugging_port;  // on 127.0.0.1
  bool lang_zh_cn = false;
};

// "--lang=zh-CN" when asked, then the debugging address and port switches when a port is given.
std::vector<std::string> remote_debugging_args(const LaunchOptions& options);

// A loopback port that was free a moment ago; nothing holds it once answered.
PackageResult<std::uint16_t> reserve_loopback_port();

// How a portable start waits and where it looks for the started app's windows; the steps
// themselves (the entry executable, the shortcut repair, the prepared command, the contained core)
// are the portable copy's own.
struct PortableLaunchSteps {
  // The start-up wait; only tests shorten it.
  std::chrono::milliseconds settle{3000};
  MainWindowTiming window_timing;
  // Where the started app's windows are looked for.
  platform::WindowRegistry windows;
};

// The portable start's waits, its windows looked for in `windows`.
PortableLaunchSteps portable_launch_steps(const platform::WindowRegistry& windows);

// A PowerShell script run to its end: the trimmed standard output, or the failure's text.
using PowerShellScriptRunner =
    std::function<PackageResult<std::string>(const std::string& script, const ProcessDeadlines& deadlines)>;

// Windows PowerShell with "-NoProfile -NonInteractive -Command" and the script; failures are
// `Install` errors with the runner's texts ("powershell failed: {}", "powershell: {}").
PackageResult<std::string> run_launch_powershell(const std::string& script, const ProcessDeadlines& deadlines);
// The same with PowerShell found through `settings` (its environment's WINDIR).
PackageResult<std::string> run_launch_powershell_with(const std::string& script, const ProcessDeadlines& deadlines,
                                                      const PowerShellSettings& settings);

// The two scripts of the MSIX launch, as they are run.
std::string registered_app_query_script(const std::string& package_family_name);
std::string shell_activation_script();

// Starts the packaged app by its application user model id with the command line; answers the
// started process's number.
using PackagedAppActivation = std::function<Result<std::uint32_t, platform::MsixActivationFailure>(
    const std::string& app_user_model_id, const std::string& arguments)>;

// What Windows does for the MSIX launch (its PowerShell queries and COM's activation) and the
// portable copy's own steps.
struct LaunchSteps {
  // The program's own are portable_launch_steps().
  PortableLaunchSteps portable;
  PowerShellScriptRunner powershell = run_launch_powershell;
  PackagedAppActivation activate = platform::activate_packaged_app;
};

// Returns once the MSIX app was activated, or the portable app has passed its start-up wait; the
// app keeps running.
PackageStatus launch_installed_app(const InstalledWindowsCodex& install, const LaunchOptions& options,
                                   const LaunchSteps& steps);

// Starts the portable entry executable without switches and without waiting.
PackageStatus launch_portable_executable(const InstalledWindowsCodex& install);

}  // namespace wrenlow::packages
