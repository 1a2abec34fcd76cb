// Launching the app: the switches, the portable route against the fake app, the MSIX route's
// scripts and activation through the fake of COM's activation.
#include "packages/launch.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "fakes/chatgpt_app/fake_app_tree.h"
#include "fakes/child/child_test_support.h"
#include "fakes/msix_route/fake_msix_activation.h"
#include "packages/windows_process.h"
#include "platform/msix_activation.h"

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

class PortableLaunch : public ::testing::Test {
 protected:
  PortableLaunchSteps steps() {
    PortableLaunchSteps s;
    s.find_entry_executable = [](const fs::path& root) -> std::optional<fs::path> {
      if (fs::exists(root / "ChatGPT.exe")) return root / "ChatGPT.exe";
      return std::nullopt;
    };
    s.repair_shortcuts_for_launch = [this](const fs::path&) -> PackageStatus {
      ++repairs;
      return {};
    };
    s.prepare_portable_launch = [this](const fs::path& entry) -> PackageResult<Command> {
      Command c;
      c.program = path_to_utf8(entry);
      c.args.push_back("--user-data-dir=" + path_to_utf8(tree.base() / "data"));
      c.env.push_back({"CODEX_WINDOWS_REGISTERED_CORE", std::nullopt});
      return c;
    };
    s.contained_core = [this](const fs::path&) { return contained_core; };
    s.settle = 200ms;
    s.window_timing = MainWindowTiming{1500ms, 20ms};
    s.windows = tree.windows();
    return s;
  }
  InstalledWindowsCodex install() const { return {path_to_utf8(tree.root()), "1.0", {}, "portable", {}, {}}; }
  void TearDown() override { (void)shut_down_app_under(0, path_to_utf8(tree.root()), tree.windows()); }

  fake_chatgpt_app::Tree tree;
  int repairs = 0;
  bool contained_core = true;
};

TEST_F(PortableLaunch, StartsWithThePreparedCommandAndTheSwitchesAfterIt) {
  tree.install({{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}, {"delay_ms", 300}}})}});
  LaunchSteps s{steps(), {}};
  ASSERT_TRUE(launch_installed_app(install(), {9333, true}, s).ok());
  auto launches = tree.wait_for_launches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"],
            json::array({path_to_utf8(tree.exe()), "--user-data-dir=" + path_to_utf8(tree.base() / "data"),
                         "--lang=zh-CN", "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=9333"}));
  EXPECT_EQ(repairs, 1);
  EXPECT_TRUE(*is_app_running_under(path_to_utf8(tree.root())));
}

TEST_F(PortableLaunch, EarlyExitAndFailureDialogAndMissingEntry) {
  LaunchSteps s{steps(), {}};
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("no app entry executable (ChatGPT.exe / Codex.exe) in " + path_to_utf8(tree.root())));
  EXPECT_EQ(repairs, 0);  // the entry executable is looked for before the shortcuts are repaired

  tree.install({{"exit_after_ms", 100}, {"exit_code", 1}});
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("Codex exited immediately after launch (exit=1)"));
  tree.install({{"exit_after_ms", 100}, {"exit_signal", true}});
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("Codex exited immediately after launch (exit=signal)"));

  tree.install(
      {{"windows", json::array({json{{"class", "#32770"},
                                     {"children", json::array({json{{"text", "ChatGPT failed to start"}}})}}})}});
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(),
            PackageError::io("launch Codex: wait failed: Codex startup dialog: ChatGPT failed to start"));
  EXPECT_FALSE(*is_app_running_under(path_to_utf8(tree.root())));
}

TEST_F(PortableLaunch, AFailedRepairBeforeTheLaunchIsReturnedAndNothingStarts) {
  tree.install(json::object());
  LaunchSteps s{steps(), {}};
  s.portable.repair_shortcuts_for_launch = [](const fs::path&) -> PackageStatus {
    return err(PackageError::io("portable environment unavailable"));
  };
  EXPECT_EQ(launch_installed_app(install(), {}, s).error(), PackageError::io("portable environment unavailable"));
  EXPECT_TRUE(tree.launches().empty());
}

TEST_F(PortableLaunch, WithoutContainedCoreTheSettleAloneIsEnough) {
  contained_core = false;
  tree.install(json::object());
  LaunchSteps s{steps(), {}};
  ASSERT_TRUE(launch_installed_app(install(), {}, s).ok());
  contained_core = true;
  (void)shut_down_app_under(0, path_to_utf8(tree.root()), tree.windows());
  // With contained core a window must show; none does, so the wait gives up and ends the app.
  auto failed = launch_installed_app(install(), {}, s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            PackageError::io("launch Codex: wait failed: Codex did not open its main window within 30 seconds"));
  EXPECT_FALSE(*is_app_running_under(path_to_utf8(tree.root())));
}

TEST_F(PortableLaunch, RestoringTheWindowStartsWithoutSwitchesOrWaiting) {
  auto s = steps();
  EXPECT_EQ(launch_portable_executable(install(), s).error(), PackageError::io("portable executable missing"));
  tree.install(json::object());
  ASSERT_TRUE(launch_portable_executable(install(), s).ok());
  auto launches = tree.wait_for_launches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"].size(), 2u);  // the program and the prepared --user-data-dir only
  EXPECT_EQ(launches[0]["env"]["CODEX_SPARKLE_ENABLED"], "false");
  EXPECT_FALSE(launches[0]["env"].contains("CODEX_WINDOWS_REGISTERED_CORE"));
  EXPECT_EQ(repairs, 0);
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
