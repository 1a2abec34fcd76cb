// The launch side of a portable copy: the portable environment, the three launcher files, the
// shortcut scripts through the PowerShell double, and the test start with the fake app as
// ChatGPT.exe.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "asar_archive.h"
#include "base/path_text.h"
#include "fakes/chatgpt_app/fake_app_tree.h"
#include "fakes/powershell/fake_powershell_place.h"
#include "packages/diagnostics.h"
#include "packages/portable_environment.h"
#include "packages/portable_launch_files.h"
#include "packages/process.h"
#include "platform/environment.h"
#include "support/scoped_variable.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using wrenlow::testing::ScopedVariable;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  wrenlow::testing::write_text(path, bytes);
}

std::optional<std::optional<std::string>> change_of(const platform::ChildCommand& command, std::string_view name) {
  std::optional<std::optional<std::string>> found;
  for (const auto& change : command.env)
    if (change.name == name) found = change.value;
  return found;
}

TEST(PortableEnvironment, TheBundledToolAndTheInheritedOne) {
  wrenlow::testing::TempFolder temp;
  const fs::path exe = temp / "ChatGPT.exe";
  struct Case {
    const char* name;
    std::optional<std::string> inherited;
    const char* bundled;  // relative path of the tool, or none
    bool contained_core;
    std::optional<std::string> cli;  // CODEX_CLI_PATH set in the command
    const char* error;
  };
  const std::vector<Case> cases = {
      {"bundled at the first place", std::nullopt, "resources/codex.exe", true, (temp / "resources/codex.exe").string(),
       nullptr},
      {"bundled at the second place", std::nullopt, "resources/bin/codex.exe", true,
       (temp / "resources/bin/codex.exe").string(), nullptr},
      {"blank inherited value is replaced", std::string("   "), "resources/codex.exe", true,
       (temp / "resources/codex.exe").string(), nullptr},
      {"inherited value is kept even when missing", std::string("/nowhere/codex"), "resources/codex.exe", true,
       std::nullopt, nullptr},
      {"no tool, no contained core", std::nullopt, nullptr, false, std::nullopt, nullptr},
      {"no tool, contained core", std::nullopt, nullptr, true, std::nullopt,
       "Portable Codex is missing its bundled CLI (resources/codex.exe). Reinstall it with Wrenlow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp / "resources");
    if (c.bundled) write(temp / c.bundled, "tool");
    ScopedVariable cli("CODEX_CLI_PATH", c.inherited);
    ScopedVariable data("CODEX_ELECTRON_USER_DATA_PATH", std::string("/data/profile"));
    platform::ChildCommand command;
    command.args = {"--first"};
    auto configured = configure_portable_environment(command, exe, c.contained_core);
    if (c.error) {
      ASSERT_FALSE(configured.ok());
      EXPECT_EQ(configured.error(), c.error);
      continue;
    }
    ASSERT_TRUE(configured.ok()) << configured.error();
    EXPECT_EQ(command.cwd, temp.path());
    EXPECT_EQ(command.args, (std::vector<std::string>{"--first", "--user-data-dir=/data/profile"}));
    EXPECT_EQ(change_of(command, "CODEX_WINDOWS_REGISTERED_CORE"),
              std::optional<std::optional<std::string>>(std::optional<std::string>()));
    if (c.cli) {
      EXPECT_EQ(change_of(command, "CODEX_CLI_PATH"), std::optional<std::optional<std::string>>(c.cli));
    } else {
      EXPECT_EQ(change_of(command, "CODEX_CLI_PATH"), std::nullopt);
    }
  }
  platform::ChildCommand command;
  EXPECT_EQ(configure_portable_environment(command, "ChatGPT.exe", false).error(), "missing app directory");
}

// The manager file names the program that wrote the files, so these tests write them from a copy
// of a small program (launcher_files_writer.cpp) under the name each needs; in this test process,
// whose file has no such name, the other two files are the whole work.
class LauncherFilesTest : public ::testing::Test {
 protected:
  struct Written {
    int exit_code = -1;
    std::string said;  // the launcher's path, or the failure's display text
  };

  void SetUp() override { write(root() / "ChatGPT.exe", "app"); }
  fs::path root() const { return temp_ / "ChatGPT"; }
  // A copy of the writer program named `name`, in a folder of its own.
  fs::path program_named(const std::string& name) {
    const fs::path folder = temp_ / ("bin-" + std::to_string(++programs_));
    fs::create_directories(folder);
    fs::copy_file(WRENLOW_LAUNCHER_FILES_WRITER, folder / name);
    return folder / name;
  }
  Written run(const fs::path& program, bool own_file_gone = false) const {
    Command command;
    command.program = path_to_utf8(program);
    if (own_file_gone) command.args.emplace_back("--own-file-gone");
    command.args.push_back(path_to_utf8(root()));
    auto ran = run_with_deadlines(std::move(command), ProcessDeadlines{std::nullopt, 30s});
    if (!ran.ok()) return {};
    return {ran->exit_code(), ran->stdout_bytes};
  }
  std::string manager_file() const { return wrenlow::testing::read_text(root() / "wrenlow-launch-manager.txt"); }

  wrenlow::testing::TempFolder temp_;
  int programs_ = 0;
};

TEST_F(LauncherFilesTest, TheThreeFilesAreWritten) {
  const fs::path program = program_named("WrenLow.EXE");
  const Written written = run(program);
  ASSERT_EQ(written.exit_code, 0) << written.said;
  EXPECT_EQ(written.said, path_to_utf8(root() / "LaunchCodex.exe"));
  EXPECT_EQ(wrenlow::testing::read_text(root() / "codex-portable-launcher.txt"), "ChatGPT.exe");
  EXPECT_EQ(manager_file(), path_to_utf8(program));
  // Byte for byte the launcher this build made.
  EXPECT_EQ(std::string(portable_launcher_bytes()), wrenlow::testing::read_text(WRENLOW_PORTABLE_LAUNCHER));
  EXPECT_EQ(wrenlow::testing::read_text(root() / "LaunchCodex.exe"), std::string(portable_launcher_bytes()));
  EXPECT_EQ(fs::status(root() / "LaunchCodex.exe").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ChatGPT.exe", "LaunchCodex.exe", "codex-portable-launcher.txt",
                                          "wrenlow-launch-manager.txt"}));
}

TEST_F(LauncherFilesTest, TheManagerFileOnlyUnderTheTwoNames) {
  const fs::path manager = program_named("wren-low.exe");
  ASSERT_EQ(run(manager).exit_code, 0);
  EXPECT_EQ(manager_file(), path_to_utf8(manager));
  for (const char* other : {"wrenlow", "wrenlow.exe.bak", "tests"}) {
    ASSERT_EQ(run(program_named(other)).exit_code, 0) << other;
    EXPECT_EQ(manager_file(), path_to_utf8(manager)) << other;
  }
  // A program whose own file is gone (a self-update deleted it) is not named by the system as it was.
  const Written gone = run(program_named("Wrenlow.exe"), true);
  ASSERT_EQ(gone.exit_code, 0) << gone.said;
  EXPECT_EQ(manager_file(), path_to_utf8(manager));
}

TEST_F(LauncherFilesTest, OnlyFilesThatDifferAreRewritten) {
  ASSERT_TRUE(write_portable_launcher_files(root()).ok());
  const auto launcher_time = fs::last_write_time(root() / "LaunchCodex.exe");
  const auto target_time = fs::last_write_time(root() / "codex-portable-launcher.txt");
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(write_portable_launcher_files(root()).ok());
  EXPECT_EQ(fs::last_write_time(root() / "LaunchCodex.exe"), launcher_time);
  EXPECT_EQ(fs::last_write_time(root() / "codex-portable-launcher.txt"), target_time);

  std::string changed(portable_launcher_bytes());
  changed[changed.size() / 2] ^= 1;
  for (const std::string& stale : {changed, std::string(portable_launcher_bytes()) + "x", std::string("short")}) {
    write(root() / "LaunchCodex.exe", stale);
    write(root() / "codex-portable-launcher.txt", "ChatGPT.exe\n");
    ASSERT_TRUE(write_portable_launcher_files(root()).ok());
    EXPECT_EQ(wrenlow::testing::read_text(root() / "LaunchCodex.exe"), std::string(portable_launcher_bytes()));
    EXPECT_EQ(wrenlow::testing::read_text(root() / "codex-portable-launcher.txt"), "ChatGPT.exe");
  }
}

TEST_F(LauncherFilesTest, AFileThatCannotBeWrittenNamesItsStep) {
  const std::pair<const char*, const char*> cases[] = {
      {"wrenlow-launch-manager.txt", "write localized launch manager: "},
      {"codex-portable-launcher.txt", "write portable launch target: "},
      {"LaunchCodex.exe", "write portable launcher: "},
  };
  const fs::path program = program_named("Wrenlow.exe");
  for (const auto& [file, step] : cases) {
    SCOPED_TRACE(file);
    fs::create_directories(root() / file / "in the way");
    const Written failed = run(program);
    EXPECT_EQ(failed.exit_code, 1);
    // An Io error shows as "io error: " and its message.
    EXPECT_EQ(failed.said.rfind("io error: " + std::string(step), 0), 0u) << failed.said;
    EXPECT_NE(failed.said.find("(os error "), std::string::npos) << failed.said;
    fs::remove_all(root() / file);
  }
  // Nothing half-written is left beside them.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ChatGPT.exe", "codex-portable-launcher.txt", "wrenlow-launch-manager.txt"}));
}

TEST_F(LauncherFilesTest, ARootWithoutTheAppIsRefused) {
  fs::remove(root() / "ChatGPT.exe");
  auto refused = write_portable_launcher_files(root());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), PackageError::install("no portable app executable in " + root().string()));
  EXPECT_FALSE(fs::exists(root() / "LaunchCodex.exe"));
}

class ShortcutTest : public ::testing::Test {
 protected:
  ShortcutTest() : fake_(temp_ / "Windows") {
    write(root() / "ChatGPT.exe", "app");
    fake_.answer({{"start_menu_shortcut", json::object()}, {"desktop_shortcut", json::object()}});
  }
  // A user name with an apostrophe and a typographic quote.
  fs::path root() const { return temp_ / "O'Brien \xE2\x80\x99s" / "ChatGPT"; }
  fs::path appdata() const { return temp_ / "Roaming"; }
  fs::path start_menu_link() const {
    return appdata() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "ChatGPT.lnk";
  }

  wrenlow::testing::TempFolder temp_;
  wrenlow_test::FakePowerShellPlace fake_;
  ScopedVariable windir_{"WINDIR", fake_.windir().string()};
  ScopedVariable appdata_{"APPDATA", appdata().string()};
};

TEST_F(ShortcutTest, BothShortcutsAimAtTheEntryExecutable) {
  auto repaired = repair_portable_shortcuts(root());
  ASSERT_TRUE(repaired.ok()) << display_package_error(repaired.error());
  const std::string exe = (root() / "ChatGPT.exe").string();
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["script"], "start_menu_shortcut");
  // Every single-quoted literal of the script, the fixed ones included.
  EXPECT_EQ(calls[0]["values"], json({"Stop", start_menu_link().string(), exe, "--lang=zh-CN", root().string(),
                                      exe + ",0", start_menu_link().string()}));
  EXPECT_EQ(calls[1]["script"], "desktop_shortcut");
  EXPECT_EQ(calls[1]["values"],
            json({"Stop", "Desktop", "ChatGPT.lnk", exe, "--lang=zh-CN", root().string(), exe + ",0"}));
}

// The two scripts word for word, for a root whose name holds both kinds of single quote.
TEST_F(ShortcutTest, TheScriptsWordForWord) {
  const fs::path exe = root() / "ChatGPT.exe";
  const auto quoted = [](const fs::path& path) {
    std::string text = path.string();
    std::string out = "'";
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\'') {
        out += "''";
      } else if (text.compare(at, 3, "\xE2\x80\x99") == 0) {
        out += "\xE2\x80\x99\xE2\x80\x99";
        at += 2;
      } else {
        out += text[at];
      }
    }
    return out + "'";
  };
  const std::string icon = quoted(exe).substr(0, quoted(exe).size() - 1) + ",0'";
  const std::string lines = "$shortcut.TargetPath = " + quoted(exe) +
                            "\n$shortcut.Arguments = '--lang=zh-CN'\n$shortcut.WorkingDirectory = " + quoted(root()) +
                            "\n$shortcut.IconLocation = " + icon;
  EXPECT_NE(quoted(root()).find("/O''Brien \xE2\x80\x99\xE2\x80\x99s/"), std::string::npos);
  EXPECT_EQ(shortcut_script_lines(exe, root()), lines);
  EXPECT_EQ(start_menu_shortcut_script(start_menu_link(), exe, root()),
            "\n$ErrorActionPreference = 'Stop'\n"
            "$shell = New-Object -ComObject WScript.Shell\n"
            "$shortcut = $shell.CreateShortcut(" +
                quoted(start_menu_link()) + ")\n" + lines +
                "\n$shortcut.Save()\n"
                "if (-not (Test-Path -LiteralPath " +
                quoted(start_menu_link()) + " -PathType Leaf)) { exit 3 }\n");
  EXPECT_EQ(desktop_shortcut_script(exe, root()),
            "\n$ErrorActionPreference = 'Stop'\n"
            "$desktop = [Environment]::GetFolderPath('Desktop')\n"
            "if ([string]::IsNullOrWhiteSpace($desktop)) { exit 2 }\n"
            "$path = Join-Path $desktop 'ChatGPT.lnk'\n"
            "$shell = New-Object -ComObject WScript.Shell\n"
            "$shortcut = $shell.CreateShortcut($path)\n" +
                lines +
                "\n$shortcut.Save()\n"
                "if (-not (Test-Path -LiteralPath $path -PathType Leaf)) { exit 3 }\n");
}

TEST_F(ShortcutTest, FailuresOfTheRepairAndOfTheRepairBeforeALaunch) {
  fake_.answer({{"start_menu_shortcut", json::object()},
                {"desktop_shortcut", {{"exitCode", 3}, {"stderr", "  no desktop \n"}}}});
  auto failed = repair_portable_shortcuts(root());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), PackageError::install("powershell failed: no desktop"));

  std::vector<std::string> events;
  auto previous =
      set_diagnostic_sink([&](DiagnosticLevel, std::string_view, std::string_view text) { events.emplace_back(text); });
  EXPECT_TRUE(repair_shortcuts_for_launch(root()).ok());
  set_diagnostic_sink(previous);
  EXPECT_EQ(events, std::vector<std::string>{
                        "portable desktop shortcut repair failed: install error: powershell failed: no desktop"});

  // The Start-menu failure ends the repair before the Desktop shortcut is tried.
  fake_.answer(
      {{"start_menu_shortcut", {{"exitCode", 1}, {"stderr", "denied"}}}, {"desktop_shortcut", json::object()}});
  const std::size_t before = fake_.calls().size();
  EXPECT_EQ(repair_portable_shortcuts(root()).error(), PackageError::install("powershell failed: denied"));
  EXPECT_EQ(fake_.calls().size(), before + 1);
}

// The caller's WINDIR and APPDATA, when it gives them, in place of the process's.
TEST_F(ShortcutTest, TheFoldersMayComeFromTheCaller) {
  const fs::path roaming = temp_.path() / "Caller Roaming";
  const std::string windir = fake_.windir().string();
  const EnvironmentLookup caller = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "WINDIR") return windir;
    if (name == "APPDATA") return roaming.string();
    return std::nullopt;
  };
  // The process's own: no APPDATA, and a WINDIR without PowerShell.
  ScopedVariable other_windir("WINDIR", (temp_.path() / "NoWindows").string());
  ScopedVariable no_appdata("APPDATA", std::nullopt);
  auto repaired = repair_portable_shortcuts(root(), caller);
  ASSERT_TRUE(repaired.ok()) << display_package_error(repaired.error());
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["values"][1],
            (roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "ChatGPT.lnk").string());
  EXPECT_EQ(calls[1]["script"], "desktop_shortcut");
  // Without them the process's own: nothing reaches the double.
  EXPECT_FALSE(repair_portable_shortcuts(root()).ok());
  EXPECT_EQ(fake_.calls().size(), 2u);
}

TEST_F(ShortcutTest, WithoutAppDataOrTheAppThereIsNoShortcut) {
  {
    ScopedVariable no_appdata("APPDATA", std::nullopt);
    EXPECT_EQ(create_start_menu_shortcut(root()).value(), false);
    EXPECT_EQ(repair_portable_shortcuts(root()).error(),
              PackageError::install("could not create portable ChatGPT shortcuts"));
    ASSERT_EQ(fake_.calls().size(), 1u);  // the Desktop one was still made
  }
  fs::remove(root() / "ChatGPT.exe");
  EXPECT_EQ(repair_portable_shortcuts(root()).error(), PackageError::install("missing portable app executable"));
  EXPECT_EQ(repair_shortcuts_for_launch(root()).error(), PackageError::install("missing portable app executable"));
  EXPECT_EQ(create_desktop_shortcut(root()).value(), false);
}

// The test start, with the fake app as ChatGPT.exe in a root of its own.
class HealthCheckTest : public ::testing::Test {
 protected:
  HealthCheckTest() { fs::create_directories(temp_root()); }
  fs::path temp_root() const { return tree_.base() / "tmp"; }
  // The throwaway folders the checks made and left.
  std::vector<fs::path> left_over() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_root())) found.push_back(entry.path());
    return found;
  }
  static PortableHealthTiming fast() {
    PortableHealthTiming t;
    t.settle = 300ms;
    t.window = MainWindowTiming{1500ms, 20ms};
    t.cleanup_deadline = 5s;
    t.shutdown = ShutdownTiming{300ms, 3s, 20ms};
    return t;
  }

  fake_chatgpt_app::Tree tree_;
  ScopedVariable tmpdir_{"TMPDIR", temp_root().string()};
};

TEST_F(HealthCheckTest, AHealthyCopyStartsInItsOwnFoldersAndIsClosedAgain) {
  tree_.install({{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}}})}});
  auto checked = run_portable_health_check(tree_.root(), true, tree_.windows(), fast());
  ASSERT_TRUE(checked.ok()) << display_package_error(checked.error());
  const auto launches = tree_.launches();
  ASSERT_EQ(launches.size(), 1u);
  const json env = launches[0]["env"];
  const std::string folder = env["USERPROFILE"];
  EXPECT_EQ(fs::path(folder).parent_path(), temp_root());
  EXPECT_EQ(fs::path(folder).filename().string().rfind("wrenlow-health-", 0), 0u);
  EXPECT_EQ(fs::path(folder).filename().string().size(), std::string("wrenlow-health-").size() + 36);
  EXPECT_EQ(env["CODEX_HOME"], folder + "/home");
  EXPECT_EQ(env["CODEX_ELECTRON_USER_DATA_PATH"], folder + "/profile");
  EXPECT_EQ(env["APPDATA"], folder + "/roaming");
  EXPECT_EQ(env["LOCALAPPDATA"], folder + "/local");
  EXPECT_EQ(env["TEMP"], folder + "/temp");
  EXPECT_EQ(env["TMP"], folder + "/temp");
  EXPECT_FALSE(env.contains("CODEX_WINDOWS_REGISTERED_CORE"));
  EXPECT_EQ(launches[0]["argv"].back(), "--user-data-dir=" + folder + "/profile");
  EXPECT_FALSE(is_app_running_under(tree_.root().string()).value());
  EXPECT_TRUE(left_over().empty());
}

TEST_F(HealthCheckTest, FailuresOfTheTestStart) {
  struct Case {
    const char* name;
    json scenario;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"early exit",
       {{"exit_after_ms", 50}, {"exit_code", 3}},
       "portable health check failed: entry executable exited immediately after launch (exit=3)"},
      {"ended by a signal",
       {{"exit_after_ms", 50}, {"exit_signal", true}},
       "portable health check failed: entry executable exited immediately after launch (exit=signal)"},
      {"failure dialog",
       {{"windows", json::array({json{{"class", "#32770"},
                                      {"children", json::array({json{{"text", "Codex failed to start"}}})}}})}},
       "portable health check launch failed: wait failed: Codex startup dialog: Codex failed to start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.install(c.scenario);
    auto failed = run_portable_health_check(tree_.root(), true, tree_.windows(), fast());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), PackageError::install(c.error));
    EXPECT_FALSE(is_app_running_under(tree_.root().string()).value());
    EXPECT_TRUE(left_over().empty());
  }
}

// A copy that declares a contained core passes only once its main window shows; any other copy
// only has to stay up.
TEST_F(HealthCheckTest, AContainedCoreMustShowItsMainWindow) {
  struct Case {
    const char* name;
    bool contained_core;
    bool window;
    bool passes;
  };
  for (const Case& c :
       {Case{"no window, no contained core", false, false, true}, Case{"no window, contained core", true, false, false},
        Case{"window, contained core", true, true, true}}) {
    SCOPED_TRACE(c.name);
    json scenario = json::object();
    if (c.window) scenario["windows"] = json::array({json{{"class", "Chrome_WidgetWin_1"}}});
    tree_.install(scenario);
    testing::write_file(tree_.root() / "resources" / "codex.exe", "tool");
    testing::write_file(tree_.root() / "resources" / "app.asar",
                        testing::asar_with_package_json(
                            std::string(R"({"name":"zavazu-codex-electron","version":"1",)") +
                            R"("codexWindowsAppContainedCore":")" + (c.contained_core ? "1" : "0") + R"("})"));
    auto checked = run_portable_health_check(tree_.root(), true, tree_.windows(), fast());
    EXPECT_EQ(checked.ok(), c.passes);
    if (!c.passes) {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(display_package_error(checked.error()).rfind("install error: portable health check launch failed: ", 0),
                0u)
          << display_package_error(checked.error());
    }
    EXPECT_FALSE(is_app_running_under(tree_.root().string()).value());
    EXPECT_TRUE(left_over().empty());
  }
}

TEST_F(HealthCheckTest, ACopyThatAlreadyRunsIsNotStartedAgain) {
  tree_.install({{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}}})}});
  Command running;
  running.program = tree_.exe().string();
  auto child = platform::spawn_child(running);
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(tree_.wait_for_launches(1).size(), 1u);
  auto refused = run_portable_health_check(tree_.root(), true, tree_.windows(), fast());
  child->kill_tree();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            PackageError::install("close the selected application before isolated startup verification"));
  EXPECT_EQ(tree_.launches().size(), 1u);
  EXPECT_TRUE(left_over().empty());
}

TEST_F(HealthCheckTest, WithoutLaunchOnlyTheEntryExecutableCounts) {
  EXPECT_EQ(
      run_portable_health_check(tree_.root(), false, tree_.windows()).error(),
      PackageError::install("portable health check failed: no app entry executable (ChatGPT.exe / Codex.exe) in " +
                            tree_.root().string()));
  tree_.install(json::object());
  EXPECT_TRUE(run_portable_health_check(tree_.root(), false, tree_.windows()).ok());
  EXPECT_TRUE(tree_.launches().empty());
}

TEST_F(HealthCheckTest, TheLaunchStepsStartTheCopyWithThePortableEnvironment) {
  tree_.install(json::object());
  InstalledWindowsCodex install;
  install.path = tree_.root().string();
  install.source = "portable";
  ASSERT_TRUE(launch_portable_executable(install).ok());
  const auto launches = tree_.wait_for_launches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["env"]["CODEX_SPARKLE_ENABLED"], "false");
  (void)shut_down_app_under(0, tree_.root().string(), tree_.windows(), ShutdownTiming{300ms, 3s, 20ms});
}

TEST_F(HealthCheckTest, TheDefaultLaunchStepsAreThePortableCopysOwn) {
  tree_.install(json::object());
  InstalledWindowsCodex install;
  install.path = tree_.root().string();
  install.source = "portable";
  LaunchSteps steps;
  steps.portable = portable_launch_steps(tree_.windows());
  steps.portable.settle = 300ms;
  steps.portable.window_timing = MainWindowTiming{1500ms, 20ms};
  // No PowerShell here: the shortcut repair before a launch fails and the launch goes on.
  ScopedVariable no_windir("WINDIR", std::nullopt);
  auto launched = launch_installed_app(install, {std::nullopt, true}, steps);
  ASSERT_TRUE(launched.ok()) << display_package_error(launched.error());
  const auto launches = tree_.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"], json({tree_.exe().string(), "--lang=zh-CN"}));
  EXPECT_TRUE(shut_down_app_under(0, tree_.root().string(), tree_.windows(), ShutdownTiming{300ms, 3s, 20ms}).ok());
}

}  // namespace
}  // namespace wrenlow::packages
