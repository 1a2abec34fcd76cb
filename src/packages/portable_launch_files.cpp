#include "packages/portable_launch_files.h"

#include <system_error>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "io/atomic_file.h"
#include "io/whole_file.h"
#include "packages/app_version.h"
#include "packages/chatgpt_app.h"
#include "packages/diagnostics.h"
#include "packages/entry_executable.h"
#include "packages/portable_environment.h"
#include "packages/powershell.h"
#include "platform/environment.h"
#include "platform/no_follow_files.h"
#include "platform/own_program.h"
#include "platform/random.h"

// The launcher's bytes, assembled into the library by the build (portable_launcher_bytes.S).
extern "C" const char wrenlow_portable_launcher_begin[];
extern "C" const char wrenlow_portable_launcher_end[];

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::portable";
constexpr std::chrono::seconds kPowerShellDeadline{180};
constexpr std::string_view kShortcutName = "ChatGPT.lnk";

std::string path_text(const fs::path& path) { return utf8_lossy(path_to_utf8(path)); }

// Read as the launcher reads them: a replace of the file never fails for this read.
std::optional<std::string> read_bytes(const fs::path& path) {
  auto read = io::read_file_if_present(path);
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

// A complete new file moved onto the name in one step, so a reader (or a running launcher) never
// sees half of it. They carry an ordinary file's permissions rather than a private one's, and the
// launcher may be run.
Status<> write_whole_file(const fs::path& target, std::string_view bytes, bool executable) {
  return io::write_file_atomically(
      target, bytes, {.permissions = executable ? io::kSharedProgram : io::kSharedFile, .read_back = false});
}

bool is_launch_manager_name(const fs::path& program) {
  const std::string name = to_ascii_lower(path_text(program.filename()));
  return name == "wrenlow.exe" || name == "wren-low.exe";
}

}  // namespace

std::string_view portable_launcher_bytes() {
  return std::string_view(wrenlow_portable_launcher_begin,
                          static_cast<std::size_t>(wrenlow_portable_launcher_end - wrenlow_portable_launcher_begin));
}

PackageResult<Command> prepare_portable_launch(const fs::path& entry_executable) {
  if (!entry_executable.has_parent_path()) return err(PackageError::install("missing portable directory"));
  Command command;
  command.program = path_to_utf8(entry_executable);
  const bool contained_core = app_declares_contained_core(entry_executable.parent_path());
  auto configured = configure_portable_environment(command, entry_executable, contained_core);
  if (!configured.ok()) return err(PackageError::io("configure portable launch: " + configured.error()));
  return command;
}

PackageResult<fs::path> write_portable_launcher_files(const fs::path& root) {
  const auto entry = find_entry_executable(root);
  if (!entry) return err(PackageError::install("no portable app executable in " + path_text(root)));
  WRENLOW_TRY(const Command validated, prepare_portable_launch(*entry));
  (void)validated;
  const std::string name = path_to_utf8(entry->filename());
  if (name.empty() || !is_valid_utf8(name)) return err(PackageError::install("invalid portable executable name"));

  const auto own = platform::own_executable_path();
  if (own.ok() && is_launch_manager_name(*own)) {
    if (auto written = write_whole_file(root / path_from_utf8(kLaunchManagerFile), path_text(*own), false);
        !written.ok())
      return err(PackageError::io("write localized launch manager: " + written.error()));
  }
  const fs::path target_file = root / path_from_utf8(kPortableLauncherTargetFile);
  if (read_bytes(target_file) != name) {
    if (auto written = write_whole_file(target_file, name, false); !written.ok())
      return err(PackageError::io("write portable launch target: " + written.error()));
  }
  const fs::path launcher = root / path_from_utf8(kPortableLauncherFile);
  if (read_bytes(launcher) != portable_launcher_bytes()) {
    if (auto written = write_whole_file(launcher, portable_launcher_bytes(), true); !written.ok())
      return err(PackageError::io("write portable launcher: " + written.error()));
  }
  return launcher;
}

std::string shortcut_script_lines(const fs::path& entry_executable, const fs::path& root) {
  const std::string exe = path_text(entry_executable);
  return "$shortcut.TargetPath = " + powershell_literal(exe) +
         "\n"
         "$shortcut.Arguments = '--lang=zh-CN'\n"
         "$shortcut.WorkingDirectory = " +
         powershell_literal(path_text(root)) +
         "\n"
         "$shortcut.IconLocation = " +
         powershell_literal(exe + ",0");
}

std::string start_menu_shortcut_script(const fs::path& shortcut, const fs::path& entry_executable,
                                       const fs::path& root) {
  const std::string path = powershell_literal(path_text(shortcut));
  return "\n$ErrorActionPreference = 'Stop'\n"
         "$shell = New-Object -ComObject WScript.Shell\n"
         "$shortcut = $shell.CreateShortcut(" +
         path + ")\n" + shortcut_script_lines(entry_executable, root) +
         "\n"
         "$shortcut.Save()\n"
         "if (-not (Test-Path -LiteralPath " +
         path + " -PathType Leaf)) { exit 3 }\n";
}

std::string desktop_shortcut_script(const fs::path& entry_executable, const fs::path& root) {
  return "\n$ErrorActionPreference = 'Stop'\n"
         "$desktop = [Environment]::GetFolderPath('Desktop')\n"
         "if ([string]::IsNullOrWhiteSpace($desktop)) { exit 2 }\n"
         "$path = Join-Path $desktop 'ChatGPT.lnk'\n"
         "$shell = New-Object -ComObject WScript.Shell\n"
         "$shortcut = $shell.CreateShortcut($path)\n" +
         shortcut_script_lines(entry_executable, root) +
         "\n"
         "$shortcut.Save()\n"
         "if (-not (Test-Path -LiteralPath $path -PathType Leaf)) { exit 3 }\n";
}

PackageResult<std::string> run_portable_powershell(const std::string& script, const EnvironmentLookup& environment) {
  PowerShellSettings settings;
  settings.environment = environment;
  return run_launch_powershell_with(script, ProcessDeadlines{std::nullopt, kPowerShellDeadline}, settings);
}

PackageResult<bool> create_start_menu_shortcut(const fs::path& root, const EnvironmentLookup& environment) {
  const auto entry = find_entry_executable(root);
  if (!entry) return false;
  const auto appdata = (environment ? environment : platform::process_environment())("APPDATA");
  if (!appdata) return false;
  const fs::path shortcut =
      path_from_utf8(*appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / path_from_utf8(kShortcutName);
  WRENLOW_TRY(const std::string ignored,
              run_portable_powershell(start_menu_shortcut_script(shortcut, *entry, root), environment));
  (void)ignored;
  return true;
}

PackageResult<bool> create_desktop_shortcut(const fs::path& root, const EnvironmentLookup& environment) {
  const auto entry = find_entry_executable(root);
  if (!entry) return false;
  WRENLOW_TRY(const std::string ignored, run_portable_powershell(desktop_shortcut_script(*entry, root), environment));
  (void)ignored;
  return true;
}

namespace {

// The checks both shortcut repairs start with.
PackageStatus shortcut_preconditions(const fs::path& root) {
  const auto entry = find_entry_executable(root);
  if (!entry) return err(PackageError::install("missing portable app executable"));
  WRENLOW_TRY(const Command validated, prepare_portable_launch(*entry));
  (void)validated;
  return {};
}

}  // namespace

PackageStatus repair_portable_shortcuts(const fs::path& root, const EnvironmentLookup& environment) {
  WRENLOW_TRY_STATUS(shortcut_preconditions(root));
  WRENLOW_TRY(const bool start_menu, create_start_menu_shortcut(root, environment));
  WRENLOW_TRY(const bool desktop, create_desktop_shortcut(root, environment));
  if (!start_menu || !desktop) return err(PackageError::install("could not create portable ChatGPT shortcuts"));
  return {};
}

PackageStatus repair_shortcuts_for_launch(const fs::path& root) {
  WRENLOW_TRY_STATUS(shortcut_preconditions(root));
  if (auto made = create_start_menu_shortcut(root); !made.ok())
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "portable shortcut repair failed: " + display_package_error(made.error()));
  if (auto made = create_desktop_shortcut(root); !made.ok())
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "portable desktop shortcut repair failed: " + display_package_error(made.error()));
  return {};
}

PackageStatus run_portable_health_check(const fs::path& root, bool launch, const platform::WindowRegistry& windows,
                                        const PortableHealthTiming& timing) {
  const auto entry = find_entry_executable(root);
  if (!entry)
    return err(PackageError::install(
        "portable health check failed: no app entry executable (ChatGPT.exe / Codex.exe) in " + path_text(root)));
  if (!launch) return {};
  WRENLOW_TRY(Command command, prepare_portable_launch(*entry));
  const std::string root_text = path_to_utf8(root);
  WRENLOW_TRY(const bool running, is_app_running_under(root_text));
  if (running) return err(PackageError::install("close the selected application before isolated startup verification"));

  WRENLOW_TRY(const std::string id, [&]() -> PackageResult<std::string> {
    auto made = platform::new_uuid_text();
    if (!made.ok()) return err(PackageError::io(made.error()));
    return *made;
  }());
  std::error_code temp_ec;
  const fs::path temp = fs::temp_directory_path(temp_ec);
  if (temp_ec) return err(PackageError::io(os_error_text(temp_ec)));
  const fs::path folder = temp / path_from_utf8("wrenlow-health-" + id);
  const char* const kSubfolders[] = {"home", "profile", "roaming", "local", "temp"};
  for (const char* sub : kSubfolders) {
    std::error_code ec;
    fs::create_directories(folder / path_from_utf8(sub), ec);
    if (ec) return err(PackageError::io(os_error_text(ec)));
  }
  struct RemoveWhenDone {
    fs::path folder;
    ~RemoveWhenDone() { platform::remove_tree_no_follow(folder); }
  } remove_when_done{folder};

  const auto text = [&](const char* sub) { return path_to_utf8(folder / path_from_utf8(sub)); };
  command.env.push_back({std::string(chatgpt_app::kCodexHomeVariable), text("home")});
  command.env.push_back({std::string(chatgpt_app::kUserDataPathVariable), text("profile")});
  command.env.push_back({"APPDATA", text("roaming")});
  command.env.push_back({"LOCALAPPDATA", text("local")});
  command.env.push_back({"USERPROFILE", path_to_utf8(folder)});
  command.env.push_back({"TEMP", text("temp")});
  command.env.push_back({"TMP", text("temp")});
  command.args.push_back(std::string(chatgpt_app::kUserDataDirSwitch) + text("profile"));

  const bool contained_core = app_declares_contained_core(root);
  auto wait = wait_for_main_window(std::move(command), timing.settle, contained_core, windows, timing.window);
  if (!wait.ok())
    return err(
        PackageError::install("portable health check launch failed: " + display_process_run_error(wait.error())));
  if (wait->kind == MainWindowWait::Kind::Exited)
    return err(
        PackageError::install("portable health check failed: entry executable exited immediately after launch (exit=" +
                              exit_code_or_signal(wait->status) + ")"));

  const auto give_up = std::chrono::steady_clock::now() + timing.cleanup_deadline;
  for (;;) {
    if (std::chrono::steady_clock::now() >= give_up)
      return err(PackageError::install("portable health check cleanup failed: Codex is still running from " +
                                       path_text(root)));
    WRENLOW_TRY_STATUS(shut_down_app_under(0, root_text, windows, timing.shutdown));
    WRENLOW_TRY(const bool still_running, is_app_running_under(root_text));
    if (!still_running) return {};
  }
}

PackageStatus check_portable_health(const fs::path& root, const platform::WindowRegistry& windows) {
  return run_portable_health_check(root, true, windows);
}

PortableLaunchSteps portable_launch_steps(const platform::WindowRegistry& windows) {
  PortableLaunchSteps steps;
  steps.windows = windows;
  return steps;
}

}  // namespace wrenlow::packages
