#include "packages/launch.h"

#include <filesystem>

#include "base/path_text.h"
#include "base/text.h"
#include "packages/app_version.h"
#include "packages/chatgpt_app.h"
#include "packages/diagnostics.h"
#include "packages/entry_executable.h"
#include "packages/portable_launch_files.h"
#include "packages/powershell.h"
#include "platform/environment.h"
#include "platform/loopback_socket.h"
#include "platform/msix_activation.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::sys";
constexpr std::chrono::seconds kLaunchScriptDeadline{45};

PackageStatus launch_portable(const InstalledWindowsCodex& install, const LaunchOptions& options,
                              const PortableLaunchSteps& steps) {
  const fs::path root = path_from_utf8(install.path);
  auto entry = find_entry_executable(root);
  if (!entry) return err(PackageError::io("no app entry executable (ChatGPT.exe / Codex.exe) in " + install.path));
  WRENLOW_TRY_STATUS(repair_shortcuts_for_launch(root));
  WRENLOW_TRY(Command command, prepare_portable_launch(*entry));
  for (auto& arg : remote_debugging_args(options)) command.args.push_back(std::move(arg));
  const bool contained_core = app_declares_contained_core(root);
  auto wait =
      wait_for_main_window(std::move(command), steps.settle, contained_core, steps.windows, steps.window_timing);
  if (!wait.ok()) return err(PackageError::io("launch Codex: " + display_process_run_error(wait.error())));
  if (wait->kind == MainWindowWait::Kind::Exited)
    return err(
        PackageError::io("Codex exited immediately after launch (exit=" + exit_code_or_signal(wait->status) + ")"));
  return {};
}

PackageStatus launch_msix(const InstalledWindowsCodex& install, const LaunchOptions& options,
                          const LaunchSteps& steps) {
  const PowerShellScriptRunner& powershell = steps.powershell;
  const ProcessDeadlines deadlines{std::nullopt, kLaunchScriptDeadline};
  const auto args = remote_debugging_args(options);
  if (args.empty()) {
    WRENLOW_TRY(auto ignored, powershell(shell_activation_script(), deadlines));
    (void)ignored;
    return {};
  }
  std::string arguments;
  for (std::size_t i = 0; i < args.size(); ++i) arguments += (i ? " " : "") + args[i];
  if (!install.packageFamilyName) return err(PackageError::io("MSIX Codex has no package family name for activation"));
  WRENLOW_TRY(auto output, powershell(registered_app_query_script(*install.packageFamilyName), deadlines));
  auto registered = registered_msix_app_from_json(output);
  if (!registered.ok()) return err(PackageError::io("parse registered MSIX app entry: " + registered.error()));
  if (!equals_ignore_ascii_case(registered->packageFamilyName, *install.packageFamilyName)) {
    return err(PackageError::io("registered MSIX package family changed: expected " + *install.packageFamilyName +
                                ", got " + registered->packageFamilyName));
  }
  const std::string app_id(trim_white_space(registered->appId));
  if (app_id.empty()) return err(PackageError::io("registered MSIX app entry has no application id"));
  const std::string aumid = registered->packageFamilyName + "!" + app_id;
  auto activated = steps.activate(aumid, arguments);
  if (!activated.ok()) {
    using Step = platform::MsixActivationFailure::Step;
    const auto& failure = activated.error();
    const char* step = failure.step == Step::InitializeCom   ? "initialize COM for MSIX activation: "
                       : failure.step == Step::CreateManager ? "create application activation manager: "
                                                             : "activate MSIX Codex with arguments: ";
    return err(PackageError::io(step + failure.text));
  }
  emit_diagnostic(DiagnosticLevel::Info, kTarget,
                  "activated MSIX Codex with arguments pid=" + std::to_string(*activated));
  return {};
}

}  // namespace

std::vector<std::string> remote_debugging_args(const LaunchOptions& options) {
  std::vector<std::string> args;
  if (options.lang_zh_cn) args.emplace_back(chatgpt_app::kLangZhCnSwitch);
  if (options.remote_debugging_port) {
    args.emplace_back(chatgpt_app::kRemoteDebuggingAddressSwitch);
    args.push_back(std::string(chatgpt_app::kRemoteDebuggingPortSwitch) +
                   std::to_string(*options.remote_debugging_port));
  }
  return args;
}

PackageResult<std::uint16_t> reserve_loopback_port() {
  auto port = platform::reserve_loopback_port();
  if (!port.ok()) return err(PackageError::io("reserve loopback debugging port: " + port.error()));
  return *port;
}

// The launch's queries: their output trimmed, a failure as an Install error with the runner's texts.
PackageResult<std::string> run_launch_powershell(const std::string& script, const ProcessDeadlines& deadlines) {
  return run_launch_powershell_with(script, deadlines, {});
}

PackageResult<std::string> run_launch_powershell_with(const std::string& script, const ProcessDeadlines& deadlines,
                                                      const PowerShellSettings& settings) {
  auto output = run_powershell(script, deadlines, settings);
  if (!output.ok()) return err(PackageError::install(display_powershell_error(output.error())));
  return std::move(*output);
}

std::string registered_app_query_script(const std::string& package_family_name) {
  return "\n$ErrorActionPreference = 'Stop'\n"
         "$pkg = Get-AppxPackage -Name " +
         powershell_literal(chatgpt_app::kMsixPackageName) +
         " |\n"
         "  Where-Object { $_.PackageFamilyName -eq " +
         powershell_literal(package_family_name) +
         " } |\n"
         "  Sort-Object -Property Version -Descending |\n"
         "  Select-Object -First 1\n"
         "if ($null -eq $pkg) { throw 'registered Codex package not found' }\n"
         "$app = (Get-AppxPackageManifest $pkg -ErrorAction Stop).Package.Applications.Application\n"
         "if ($app -is [array]) { $app = $app[0] }\n"
         "@{ packageFamilyName = [string]$pkg.PackageFamilyName; appId = [string]$app.Id } | ConvertTo-Json "
         "-Compress\n";
}

std::string shell_activation_script() {
  return "\n$ErrorActionPreference = 'Stop'\n"
         "$pkg = Get-AppxPackage -Name " +
         powershell_literal(chatgpt_app::kMsixPackageName) +
         " |\n"
         "  Sort-Object -Property Version -Descending |\n"
         "  Select-Object -First 1\n"
         "if ($null -eq $pkg) { throw 'Codex is not installed' }\n"
         "$app = (Get-AppxPackageManifest $pkg).Package.Applications.Application\n"
         "if ($app -is [array]) { $app = $app[0] }\n"
         "$id = $app.Id\n"
         "if (-not $id) { $id = 'App' }\n"
         "Start-Process (\"shell:AppsFolder\\\" + $pkg.PackageFamilyName + \"!\" + $id)\n";
}

PackageStatus launch_installed_app(const InstalledWindowsCodex& install, const LaunchOptions& options,
                                   const LaunchSteps& steps) {
  if (install.source == "portable") return launch_portable(install, options, steps.portable);
  return launch_msix(install, options, steps);
}

PackageStatus launch_portable_executable(const InstalledWindowsCodex& install) {
  auto entry = find_entry_executable(path_from_utf8(install.path));
  if (!entry) return err(PackageError::io("portable executable missing"));
  WRENLOW_TRY(Command command, prepare_portable_launch(*entry));
  command.env.push_back({std::string(chatgpt_app::kSparkleEnabledVariable), std::string("false")});
  command.stdout_mode = platform::OutputMode::Discard;
  command.stderr_mode = platform::OutputMode::Discard;
  auto child = platform::spawn_child(command);
  if (!child.ok()) return err(PackageError::io("restore ChatGPT window: " + child.error()));
  // The handle is dropped at once; the app runs on, reaped by the platform when it ends.
  return {};
}

}  // namespace wrenlow::packages
