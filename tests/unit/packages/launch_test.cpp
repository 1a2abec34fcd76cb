// Launching the app: the switches, the portable route against the fake app, the MSIX route's
// scripts and activation through the fake of COM's activation.
#include "packages/launch.h"

#include <gtest/gtest.h>

#include "asar_archive.h"
#include "base/path_text.h"
#include "fakes/chatgpt_app/fake_app_tree.h"
#include "fakes/child/child_test_support.h"
#include "fakes/msix_route/fake_msix_activation.h"
#include "fakes/powershell/fake_powershell_place.h"
#include "packages/chatgpt_app.h"
#include "packages/windows_process.h"
#include "platform/msix_activation.h"
#include "support/scoped_variable.h"

namespace wrenlow::packages {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RemoteDebuggingArgs, SwitchesInTheirOrder) {
  EXPECT_EQ(remote_debugging_args({}), std::vector<std::string>{});
  EXPECT_EQ(remote_debugging_args({std::nullopt, true}), std::vector<std::string>{"--lang=zh-CN"});
  EXPECT_EQ(remote_debugging_args({9222, false}),
            (std::vector<std::string>{"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=9222"}));
  EXPECT_EQ(remote_debugging_args({65535, true}),
            (std::vector<std::string>{"--lang=zh-CN", "--remote-debugging-address=127.0.0.1",
                                      "--remote-debugging-port=65535"}));
}

TEST(ReserveLoopbackPort, AnswersAPortThatIsFreeAgain) {
  auto a = reserve_loopback_port();
  ASSERT_TRUE(a.ok());
  EXPECT_GT(*a, 0);
  auto b = reserve_loopback_port();
  ASSERT_TRUE(b.ok());
}

// The portable copy's own steps over the fake app's tree: the shortcut repair reaches the
// PowerShell double under the test's WINDIR, the profile folder comes from the environment as the
// app is started by its parent, and the copy's archive declares (or not) a contained core.
class PortableLaunch : public ::testing::Test {
 protected:
  PortableLaunch()
      : powershell(tree.base() / "Windows"),
        windir("WINDIR", powershell.windir().string()),
        appdata("APPDATA", (tree.base() / "Roaming").string()),
        user_data(std::string(chatgpt_app::kUserDataPathVariable), path_to_utf8(tree.base() / "data")) {
    powershell.answer({{"start_menu_shortcut", json::object()}, {"desktop_shortcut", json::object()}});
  }
  PortableLaunchSteps steps() {
    PortableLaunchSteps s = portable_launch_steps(tree.windows());
    s.settle = 200ms;
    s.window_timing = MainWindowTiming{1500ms, 20ms};
    return s;
  }
  // The fake app as the copy's entry executable, its archive declaring a contained core or not;
  // a contained core brings its bundled CLI.
  void install_app(const json& scenario, bool contained_core = true, bool bundled_cli = true) {
    tree.install(scenario);
    if (bundled_cli) testing::write_file(tree.root() / "resources" / "codex.exe", "tool");
    testing::write_file(
        tree.root() / "resources" / "app.asar",
        testing::asar_with_package_json(std::string(R"({"version":"1","codexWindowsAppContainedCore":")") +
                                        (contained_core ? "1" : "0") + R"("})"));
  }
  // The shortcut scripts the repair before a launch ran.
  std::size_t repairs() const { return powershell.calls().size() / 2; }
  InstalledWindowsCodex install() const { return {path_to_utf8(tree.root()), "1.0", {}, "portable", {}, {}}; }
  void TearDown() override { (void)shut_down_app_under(0, path_to_utf8(tree.root()), tree.windows()); }

  fake_chatgpt_app::Tree tree;
  wrenlow_test::FakePowerShellPlace powershell;
  wrenlow::testing::ScopedVariable windir;
  wrenlow::testing::ScopedVariable appdata;
  wrenlow::testing::ScopedVariable user_data;
};

TEST_F(PortableLaunch, StartsWithThePreparedCommandAndTheSwitchesAfterIt) {
  install_app({{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}, {"delay_ms", 300}}})}});
  LaunchSteps s{steps(), {}};
  ASSERT_TRUE(launch_installed_app(install(), {9333, true}, s).ok());
  auto launches = tree.wait_for_launches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"],
            json::array({path_to_utf8(tree.exe()), "--user-data-dir=" + path_to_utf8(tree.base() / "data"),
                         "--lang=zh-CN", "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=9333"}));
  EXPECT_EQ(repairs(), 1u);
  EXPECT_TRUE(*is_app_running_under(path_to_utf8(tree.root())));
}

TEST_F(PortableLaunch, EarlyExitAndFailureDialogAndMissingEntry) {
  LaunchSteps s{steps(), {}};
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("no app entry executable (ChatGPT.exe / Codex.exe) in " + path_to_utf8(tree.root())));
  EXPECT_EQ(repairs(), 0u);  // the entry executable is looked for before the shortcuts are repaired

  install_app({{"exit_after_ms", 100}, {"exit_code", 1}});
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("Codex exited immediately after launch (exit=1)"));
  install_app({{"exit_after_ms", 100}, {"exit_signal", true}});
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("Codex exited immediately after launch (exit=signal)"));

  install_app(
      {{"windows", json::array({json{{"class", "#32770"},
                                     {"children", json::array({json{{"text", "ChatGPT failed to start"}}})}}})}});
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("launch Codex: wait failed: Codex startup dialog: ChatGPT failed to start"));
  EXPECT_FALSE(*is_app_running_under(path_to_utf8(tree.root())));
}

// A copy that declares a contained core without its bundled CLI fails the repair's own checks.
TEST_F(PortableLaunch, AFailedRepairBeforeTheLaunchIsReturnedAndNothingStarts) {
  install_app(json::object(), true, false);
  LaunchSteps s{steps(), {}};
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("configure portable launch: Portable Codex is missing its bundled CLI "
                             "(resources/codex.exe). Reinstall it with Wrenlow."));
  EXPECT_EQ(repairs(), 0u);
  EXPECT_TRUE(tree.launches().empty());
}

// The shortcut scripts failing in PowerShell never stop the launch.
TEST_F(PortableLaunch, FailingShortcutScriptsStillLaunch) {
  powershell.answer({{"start_menu_shortcut", {{"exitCode", 1}, {"stderr", "denied"}}},
                     {"desktop_shortcut", {{"exitCode", 3}, {"stderr", "no desktop"}}}});
  install_app(json::object(), false);
  LaunchSteps s{steps(), {}};
  ASSERT_TRUE(launch_installed_app(install(), {}, s).ok());
  EXPECT_EQ(tree.wait_for_launches(1).size(), 1u);
  EXPECT_EQ(powershell.calls().size(), 2u);
}

TEST_F(PortableLaunch, WithoutContainedCoreTheSettleAloneIsEnough) {
  install_app(json::object(), false);
  LaunchSteps s{steps(), {}};
  ASSERT_TRUE(launch_installed_app(install(), {}, s).ok());
  (void)shut_down_app_under(0, path_to_utf8(tree.root()), tree.windows());
  // With contained core a window must show; none does, so the wait gives up and ends the app.
  install_app(json::object(), true);
  auto failed = launch_installed_app(install(), {}, s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            PackageError::io("launch Codex: wait failed: Codex did not open its main window within 30 seconds"));
  EXPECT_FALSE(*is_app_running_under(path_to_utf8(tree.root())));
}

TEST_F(PortableLaunch, RestoringTheWindowStartsWithoutSwitchesOrWaiting) {
  EXPECT_EQ(launch_portable_executable(install()).error(), PackageError::io("portable executable missing"));
  install_app(json::object());
  ASSERT_TRUE(launch_portable_executable(install()).ok());
  auto launches = tree.wait_for_launches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"].size(), 2u);  // the program and the prepared --user-data-dir only
  EXPECT_EQ(launches[0]["env"]["CODEX_SPARKLE_ENABLED"], "false");
  EXPECT_FALSE(launches[0]["env"].contains("CODEX_WINDOWS_REGISTERED_CORE"));
  EXPECT_EQ(repairs(), 0u);
}

class MsixLaunch : public ::testing::Test {
 protected:
  LaunchSteps steps(std::string answer) {
    LaunchSteps s;
    s.activate = com.activation();
    s.powershell = [this, answer](const std::string& script, const ProcessDeadlines& d) -> PackageResult<std::string> {
      scripts.push_back(script);
      EXPECT_EQ(d.total_deadline, 45s);
      EXPECT_FALSE(d.stall_timeout);
      return answer;
    };
    return s;
  }

  std::vector<std::string> scripts;
  wrenlow_test::FakeMsixActivation com;
  std::vector<std::pair<std::string, std::string>>& activations = com.activations;
};

TEST_F(MsixLaunch, WithSwitchesTheRegisteredEntryIsActivatedWithTheArguments) {
  InstalledWindowsCodex install{"C:\\Program Files\\WindowsApps\\x", "1.0", {}, "msix", "DideRI.Vivid_abc'd", {}};
  auto s = steps(R"({"packageFamilyName":"DIDERI.VIVID_ABC'D","appId":"  App \n"})");
  ASSERT_TRUE(launch_installed_app(install, {9222, true}, s).ok());
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(
      scripts[0],
      "\n$ErrorActionPreference = 'Stop'\n"
      "$pkg = Get-AppxPackage -Name 'DideRI.Vivid' |\n"
      "  Where-Object { $_.PackageFamilyName -eq 'DideRI.Vivid_abc''d' } |\n"
      "  Sort-Object -Property Version -Descending |\n"
      "  Select-Object -First 1\n"
      "if ($null -eq $pkg) { throw 'registered Codex package not found' }\n"
      "$app = (Get-AppxPackageManifest $pkg -ErrorAction Stop).Package.Applications.Application\n"
      "if ($app -is [array]) { $app = $app[0] }\n"
      "@{ packageFamilyName = [string]$pkg.PackageFamilyName; appId = [string]$app.Id } | ConvertTo-Json -Compress\n");
  ASSERT_EQ(activations.size(), 1u);
  // The registered spelling of the family goes into the id.
  EXPECT_EQ(activations[0].first, "DIDERI.VIVID_ABC'D!App");
  EXPECT_EQ(activations[0].second, "--lang=zh-CN --remote-debugging-address=127.0.0.1 --remote-debugging-port=9222");
}

TEST_F(MsixLaunch, RefusalsOfTheRegisteredEntry) {
  InstalledWindowsCodex install{"x", "1.0", {}, "Portable", "Fam_1", {}};  // "Portable" is not "portable"
  struct Case {
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {R"({"packageFamilyName":"Other_1","appId":"App"})",
       "registered MSIX package family changed: expected Fam_1, got Other_1"},
      {R"({"packageFamilyName":"Fam_1","appId":"   "})", "registered MSIX app entry has no application id"},
      {R"({"packageFamilyName":"Fam_1"})", "parse registered MSIX app entry: "},
  };
  for (const auto& c : cases) {
    auto r = launch_installed_app(install, {std::nullopt, true}, steps(c.answer));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), PackageErrorKind::Io);
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
  install.packageFamilyName.reset();
  EXPECT_EQ(launch_installed_app(install, {std::nullopt, true}, steps("")).error(),
            PackageError::io("MSIX Codex has no package family name for activation"));
  EXPECT_TRUE(activations.empty());
}

TEST_F(MsixLaunch, WithoutSwitchesTheNewestPackageIsStartedByShellActivation) {
  InstalledWindowsCodex install{"x", "1.0", {}, "msix", std::nullopt, {}};
  ASSERT_TRUE(launch_installed_app(install, {}, steps("")).ok());
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            "\n$ErrorActionPreference = 'Stop'\n"
            "$pkg = Get-AppxPackage -Name 'DideRI.Vivid' |\n"
            "  Sort-Object -Property Version -Descending |\n"
            "  Select-Object -First 1\n"
            "if ($null -eq $pkg) { throw 'Codex is not installed' }\n"
            "$app = (Get-AppxPackageManifest $pkg).Package.Applications.Application\n"
            "if ($app -is [array]) { $app = $app[0] }\n"
            "$id = $app.Id\n"
            "if (-not $id) { $id = 'App' }\n"
            "Start-Process (\"shell:AppsFolder\\\" + $pkg.PackageFamilyName + \"!\" + $id)\n");
  EXPECT_TRUE(activations.empty());
}

TEST(MsixActivation, ThisSystemCannotActivate) {
  InstalledWindowsCodex install{"x", "1.0", {}, "msix", "Fam_1", {}};
  LaunchSteps s;
  s.powershell = [](const std::string&, const ProcessDeadlines&) -> PackageResult<std::string> {
    return std::string(R"({"packageFamilyName":"Fam_1","appId":"App"})");
  };
  EXPECT_EQ(
      launch_installed_app(install, {std::nullopt, true}, s).error(),
      PackageError::io("create application activation manager: packaged apps cannot be activated on this system"));
}

TEST(MsixActivation, EachFailedStepHasItsText) {
  using Step = platform::MsixActivationFailure::Step;
  const std::pair<Step, const char*> cases[] = {
      {Step::InitializeCom, "initialize COM for MSIX activation: HRESULT(0x80004005)"},
      {Step::CreateManager, "create application activation manager: HRESULT(0x80004005)"},
      {Step::Activate, "activate MSIX Codex with arguments: HRESULT(0x80004005)"},
  };
  InstalledWindowsCodex install{"x", "1.0", {}, "msix", "Fam_1", {}};
  LaunchSteps s;
  s.powershell = [](const std::string&, const ProcessDeadlines&) -> PackageResult<std::string> {
    return std::string(R"({"packageFamilyName":"Fam_1","appId":"App"})");
  };
  for (const auto& [step, text] : cases) {
    wrenlow_test::FakeMsixActivation com;
    com.failure = platform::MsixActivationFailure{step, "HRESULT(0x80004005)"};
    s.activate = com.activation();
    EXPECT_EQ(launch_installed_app(install, {9222, false}, s).error(), PackageError::io(text));
  }
}

TEST(LaunchPowerShell, AMissingPowerShellIsASpawnFailure) {
  // There is no PowerShell on this system's search path.
  auto r = run_launch_powershell("exit 0", ProcessDeadlines{std::nullopt, 5s});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), PackageErrorKind::Install);
  EXPECT_TRUE(r.error().message().starts_with("powershell: spawn failed: ")) << r.error().message();
}

}  // namespace
}  // namespace wrenlow::packages
