// The launch routine, the open and repair bodies, the portable modes and the closes before a
// configuration write and a migration, with the compiled fake app running from a real portable copy
// in the root: the library's own detection, health check, process, window, port and language
// preference functions, the fake of Windows' package registration, the PowerShell double for the
// locale proxy, the running app's fake answering the app's own language switch, and doubles for
// the migration's resource check and shortcuts (their own tests live with the package library).
#include "chatgpt/app_launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "chatgpt/install_flow.h"
#include "chatgpt/locale_proxy.h"
#include "chatgpt/managed_install.h"
#include "chatgpt/msix_migration.h"
#include "chatgpt_fixture.h"
#include "fakes/chatgpt_app/fake_app_tree.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "fakes/powershell/fake_powershell_place.h"
#include "fakes/releases/chatgpt_release.h"
#include "packages/msix_packages.h"
#include "packages/windows_process.h"
#include "shortcut_double.h"
#include "support/scoped_variable.h"

#ifndef _WIN32
#include "support/no_new_descriptors.h"
#endif

namespace wrenlow::chatgpt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ContextFixture;
using testing::read_file;
using testing::write_file;

// The fake app's tree comes first: the context is built over its window registry.
struct FakeAppTree {
  fake_chatgpt_app::Tree tree;
};

class AppLaunch : public ::testing::Test, protected FakeAppTree, public ContextFixture {
 protected:
  AppLaunch() : ContextFixture(tree.windows()), powershell(folder.path() / "Windows") {
    variables["WINDIR"] = path_to_utf8(powershell.windir());
    powershell.answer({{"locale_proxy", {{"stdout", "applied\n"}}}});
    context.locale_proxy.own_executable = [] { return Result<fs::path>(fs::path("/bin/true")); };
    context.last_launch = &last;
    context.window_wait = {1500ms, 20ms};
    // The portable copy's own steps start the fake app in the root; only the waits are shortened.
    auto steps = packages::portable_launch_steps(tree.windows());
    steps.settle = 200ms;
    steps.window_timing = {1500ms, 20ms};
    app_windows->launch_steps = packages::LaunchSteps{steps, {}};
    // The app's own language switch over its debugging port, which the fake app does not serve.
    app_windows->language_switch = packages::PackageStatus{};
    // The language preferences are the library's own, written under the user's profile folders
    // as the context names them.
    variables["APPDATA"] = path_to_utf8(roaming());
    fs::create_directories(roaming());
    fs::create_directories(root());
  }
  ~AppLaunch() override { (void)packages::shut_down_app_under(0, path_to_utf8(root()), tree.windows()); }

  fs::path roaming() const { return folder.path() / "Roaming"; }
  // Whether the app's language preferences were written since the last look; they are taken away,
  // so the next write shows.
  bool take_preferences() const {
    bool written = false;
    for (const auto& entry : fs::recursive_directory_iterator(roaming()))
      if (entry.path().filename() == "Local State") written = fs::remove(entry.path());
    return written;
  }

  // A real portable copy of a test-built release in the root, whose app is the fake app, and
  // the fake's scenario beside it.
  void place_app(const json& scenario) {
    if (!packages::detect_portable_install(root())) {
      auto copy = install_portable_copy(wrenlow_test::default_release().file, root());
      ASSERT_TRUE(copy.ok() && copy.value().success);
    }
    std::ofstream(root() / "fake-app.json") << scenario.dump();
  }
  static json with_window() { return {{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}}})}}; }
  packages::InstalledWindowsCodex install() const { return packages::detect_portable_install(root()).value(); }
  std::vector<json> launches() const {
    std::vector<json> all;
    std::ifstream in(root() / "launches.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) all.push_back(json::parse(line));
    return all;
  }
  json diagnostics() const { return json::parse(read_file(local() / "Wrenlow" / "chatgpt-launch-diagnostics.json")); }
  // The ports the app's own language switch was asked on, in order.
  std::vector<std::uint16_t> ports_switched() const {
    std::vector<std::uint16_t> ports;
    for (const auto& call : app_windows->calls_of("switch language")) ports.push_back(call.port);
    return ports;
  }
  // The folders the app was ended under, from the `from`th close on.
  std::vector<std::string> closed_folders(std::size_t from = 0) const {
    std::vector<std::string> folders;
    for (const auto& call : app_windows->calls_of("shut down")) folders.push_back(call.path);
    return {folders.begin() + static_cast<std::ptrdiff_t>(std::min(from, folders.size())), folders.end()};
  }
  std::size_t fresh_launches() const { return app_windows->calls_of("launch").size(); }
  // The fake app notes its start itself, a moment after the launch has answered.
  std::vector<json> launches_when(std::size_t count) const {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (launches().size() < count && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    return launches();
  }
  // The language switch of a non-inline launch runs on a thread of its own.
  void wait_for_switches(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (ports_switched().size() < count && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);
  }

  wrenlow_test::FakePowerShellPlace powershell;
  // The launch's shortcut repair reads this process's folders: the test's own, never the machine's.
  wrenlow::testing::ScopedVariable process_windir{"WINDIR", path_to_utf8(powershell.windir())};
  wrenlow::testing::ScopedVariable process_appdata{"APPDATA", path_to_utf8(roaming())};
  LastChatGptLaunch last;
};

std::optional<std::uint16_t> debugging_port(const json& launch) {
  for (const auto& arg : launch["argv"]) {
    const std::string a = arg.get<std::string>();
    if (a.starts_with("--remote-debugging-port=")) return static_cast<std::uint16_t>(std::stoi(a.substr(24)));
  }
  return std::nullopt;
}

bool has_arg(const json& launch, const std::string& wanted) {
  for (const auto& arg : launch["argv"])
    if (arg.get<std::string>() == wanted) return true;
  return false;
}

TEST_F(AppLaunch, AFreshLaunchIsLocalizedAndRecordsItsSteps) {
  place_app(with_window());
  auto opened = launch_chatgpt(context, install(), true);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, (records::CodexOpenResult{true, true}));
  const auto started = launches();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(has_arg(started[0], "--lang=zh-CN"));
  const auto port = debugging_port(started[0]);
  ASSERT_TRUE(port);
  EXPECT_EQ(ports_switched(), std::vector<std::uint16_t>{*port});
  EXPECT_TRUE(take_preferences());
  const json written = diagnostics();
  EXPECT_EQ(written["proxy"]["status"], "applied");
  EXPECT_EQ(written["officialSetting"]["status"], "applied");
  auto record = read_managed_install_record(context);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, path_to_utf8(root()));
}

TEST_F(AppLaunch, ARunningAppIsBroughtForwardAndSwitchedAgainOnItsRecordedPort) {
  place_app(with_window());
  ASSERT_TRUE(launch_chatgpt(context, install(), true));
  const auto port = debugging_port(launches().at(0));
  ASSERT_TRUE(take_preferences());
  auto again = launch_chatgpt(context, install(), false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->opened);
  wait_for_switches(2);
  EXPECT_EQ(ports_switched(), (std::vector<std::uint16_t>{*port, *port}));
  EXPECT_EQ(launches().size(), 1u) << "no second process";
  EXPECT_EQ(fresh_launches(), 1u) << "no port is reserved for an app that runs";
  EXPECT_FALSE(take_preferences()) << "the preferences are not written while the app runs";
  EXPECT_NE(tree.requests().find("front"), std::string::npos);
}

TEST_F(AppLaunch, ARunningAppWithoutAWindowIsStartedOnceMore) {
  place_app({{"windows", json::array()}});
  ASSERT_TRUE(launch_chatgpt(context, install(), true));
  ASSERT_TRUE(launch_chatgpt(context, install(), true));
  const auto started = launches_when(2);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_FALSE(has_arg(started[1], "--lang=zh-CN")) << "the relaunch carries no switches";
  wait_for_switches(2);
  EXPECT_EQ(ports_switched().size(), 2u);
}

// No descriptor can be opened from the running check (answered: the process list needs them too)
// until the launch, so the port reservation between them fails for real. Windows has no such limit
// on its handles, so the case is built for POSIX only.
#ifndef _WIN32
TEST_F(AppLaunch, WithoutAPortTheAppStartsUnswitchedAndTheRecordedPortIsCleared) {
  place_app(with_window());
  last.set(std::pair(path_to_utf8(root()), std::uint16_t{40000}));
  app_windows->running = packages::PackageResult<bool>(false);
  // No keeper is started: the thread that would reap it could still be starting when the limit
  // comes, and the sanitizer build's checks in a starting thread need descriptors of their own.
  const auto marker = locale_proxy_marker_path(context);
  ASSERT_TRUE(marker);
  write_file(*marker, "");
  wrenlow_test::NoNewDescriptors descriptors;
  bool limited = false;
  app_windows->during_call = [&](const wrenlow_test::FakeAppWindows::Call& call) {
    if (call.what == "running") limited = descriptors.start();
    if (call.what == "launch") descriptors.stop();
  };
  auto opened = launch_chatgpt(context, install(), true);
  app_windows->during_call = nullptr;
  ASSERT_TRUE(limited);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, (records::CodexOpenResult{true, false}));
  EXPECT_FALSE(debugging_port(launches().at(0)));
  EXPECT_TRUE(ports_switched().empty());
  EXPECT_FALSE(diagnostics().contains("officialSetting"));
  EXPECT_FALSE(last.port_for(path_to_utf8(root())));
}
#endif

// Not knowing whether the app runs must not start a second one with fresh preferences.
TEST_F(AppLaunch, ARunningCheckThatFailsCountsAsRunning) {
  place_app(with_window());
  app_windows->running = packages::PackageResult<bool>(err(packages::PackageError::io("process list unreadable")));
  app_windows->focus = packages::PackageResult<bool>(true);
  auto opened = launch_chatgpt(context, install(), true);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(app_windows->calls_of("focus").size(), 1u);
  EXPECT_EQ(fresh_launches(), 0u);
  EXPECT_FALSE(take_preferences());
  EXPECT_TRUE(launches().empty());
}

TEST_F(AppLaunch, AFailingProxyOrLanguageSwitchNeverStopsTheLaunch) {
  place_app(with_window());
  powershell.answer({{"locale_proxy", {{"exitCode", 1}}}});
  app_windows->language_switch = packages::PackageStatus(err(packages::PackageError::io("not yet")));
  auto opened = launch_chatgpt(context, install(), true);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, (records::CodexOpenResult{true, false}));
  EXPECT_EQ(diagnostics()["proxy"]["status"], "failed");
  EXPECT_EQ(diagnostics()["officialSetting"]["status"], "deferred");
}

TEST_F(AppLaunch, AFreshLaunchThatFailsNamesTheLibrarysError) {
  place_app({{"exit_after_ms", 50}, {"exit_code", 3}});
  auto opened = launch_chatgpt(context, install(), true);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("暂时无法打开 ChatGPT: ")) << opened.error();
}

TEST_F(AppLaunch, ARunningMsixAppIsActivatedAgainWithoutSwitchesOrRecord) {
  place_app(with_window());
  ASSERT_TRUE(launch_chatgpt(context, install(), true));
  fs::remove(local() / "Wrenlow" / "windows-chatgpt-install.json");
  packages::InstalledWindowsCodex msix = install();
  msix.source = "msix";
  app_windows->launch = packages::PackageStatus{};
  ASSERT_TRUE(launch_chatgpt(context, msix, true));
  const auto activations = app_windows->calls_of("launch");
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_FALSE(activations[1].options.remote_debugging_port);
  EXPECT_FALSE(activations[1].options.lang_zh_cn);
  EXPECT_FALSE(fs::exists(local() / "Wrenlow" / "windows-chatgpt-install.json"));
  app_windows->launch = packages::PackageStatus(err(packages::PackageError::install("activation refused")));
  EXPECT_EQ(launch_chatgpt(context, msix, true).error(), "暂时无法显示 ChatGPT: install error: activation refused");
}

TEST_F(AppLaunch, TheOpenWaitsForTheWindowAndGivesUpAtItsDeadline) {
  EXPECT_EQ(prepare_chatgpt_app(context).error(), "没有找到已安装的 ChatGPT 应用");
  place_app({{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}, {"delay_ms", 300}}})}});
  auto opened = prepare_chatgpt_app(context);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->opened);
  (void)packages::shut_down_app_under(0, path_to_utf8(root()), tree.windows());
  place_app({{"windows", json::array()}});
  EXPECT_EQ(prepare_chatgpt_app(context).error(), "ChatGPT 已收到打开请求，但尚未显示窗口，请稍后重试");
}

TEST_F(AppLaunch, TheRepairWritesThePreferencesOnlyWhileTheAppIsClosed) {
  EXPECT_EQ(repair_localization(context), records::CodexLocalizationRepair{true});
  place_app(with_window());
  EXPECT_EQ(repair_localization(context), records::CodexLocalizationRepair{false});
  EXPECT_TRUE(take_preferences());
  ASSERT_TRUE(launch_chatgpt(context, install(), true));
  EXPECT_TRUE(take_preferences());
  EXPECT_EQ(repair_localization(context), records::CodexLocalizationRepair{false});
  EXPECT_FALSE(take_preferences()) << "only the launch wrote them";
}

TEST_F(AppLaunch, ThePortableModesReadTheirRootAndNeedACopyThere) {
  const std::vector<std::string> no_root{"wrenlow", "--wrenlow-verify-portable-v1"};
  EXPECT_EQ(run_portable_launch_mode(context, true, no_root).error(), std::string(kPortableNeedsRepair));
  place_app(with_window());
  EXPECT_EQ(*run_portable_launch_mode(context, true, no_root), (records::CodexOpenResult{true, false}));
  const std::vector<std::string> elsewhere{"wrenlow", "--wrenlow-verify-portable-v1",
                                           path_to_utf8(folder.path() / "elsewhere"), "ignored"};
  EXPECT_EQ(run_portable_launch_mode(context, true, elsewhere).error(), std::string(kPortableNeedsRepair));
  // The health check started the copy of the root once, in folders of its own, and closed it.
  const std::vector<json> checked = launches();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_NE(checked[0]["env"].value("APPDATA", "").find("wrenlow-health-"), std::string::npos) << checked[0];
  EXPECT_FALSE(*packages::is_app_running_under(path_to_utf8(root())));
  auto launched = run_portable_launch_mode(context, false, {"wrenlow", "--wrenlow-launch-portable-v1"});
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_TRUE(launched->localizationReady);
  EXPECT_EQ(launches().size(), checked.size() + 1);
  variables.erase("LOCALAPPDATA");
  EXPECT_EQ(run_portable_launch_mode(context, false, {"wrenlow", "--wrenlow-launch-portable-v1"}).error(),
            std::string(kNoLocalAppData));
}

// The migration's own close ends the copy that runs from the portable root before its resources
// are checked and it becomes the managed install.
TEST_F(AppLaunch, TheMigrationEndsTheRunningCopyBeforeItTakesItOver) {
  place_app(with_window());
  write_file(root() / "resources" / "codex.exe", "tool");
  ASSERT_TRUE(launch_chatgpt(context, install(), true));
  ASSERT_TRUE(*packages::is_app_running_under(path_to_utf8(root())));
  std::vector<std::string> seen;
  const auto running = [this] { return packages::is_app_running_under(path_to_utf8(root())).value_or(true); };
  // The library's own check, language preferences and shortcuts, seen by their effects at the
  // route's steps. Its first step follows the close of the app's folders and comes before the
  // check; the check shows through the preferences, which only a copy that passed gets.
  testing::ShortcutDouble shortcuts(folder.path() / "Shortcuts");
  shortcuts.add_to(variables);
  const fs::path local_state = shortcuts.local_state();
  ASSERT_FALSE(fs::exists(local_state));
  std::optional<bool> running_after_close;
  bool localized = false;
  msix_route->before_note = [&] {
    if (!running_after_close) running_after_close = running();
    if (!localized && fs::exists(local_state)) {
      localized = true;
      seen.push_back(*running_after_close ? "checked while running" : "checked");
      seen.push_back("localized");
    }
    shortcuts.note_repairs(seen, root());
  };
  msix_route->log = &seen;
  wrenlow::testing::SuffixedCredentialStore store;
  const MigrationServices services{store};
  auto moved = migrate_to_portable_copy(context, services, "DideRI.Vivid_26.1.0.0_x64__abc");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"close-msix", "checked", "localized", "shortcuts",
                                            "remove DideRI.Vivid_26.1.0.0_x64__abc"}));
  auto record = read_managed_install_record(context);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "portable");
}

TEST_F(AppLaunch, AConfigurationWriteEndsTheRunningAppAndClosesEachFolderOnce) {
  place_app(with_window());
  ASSERT_TRUE(launch_chatgpt(context, install(), true));
  ASSERT_TRUE(*packages::is_app_running_under(path_to_utf8(root())));
  // The record names the portable root as written differently.
  write_file(record_file(),
             json{{"path", path_to_utf8(root()) + "/"}, {"version", "26.1.0"}, {"source", "portable"}}.dump());
  ASSERT_TRUE(close_chatgpt_for_config_write(context));
  EXPECT_EQ(closed_folders(), std::vector<std::string>{path_to_utf8(root())});
  EXPECT_FALSE(*packages::is_app_running_under(path_to_utf8(root())));
  app_windows->shut_down = packages::PackageStatus(err(packages::PackageError::install("access denied")));
  EXPECT_EQ(close_chatgpt_for_config_write(context).error(),
            "无法关闭 ChatGPT，配置未写入：install error: access denied");
  app_windows->shut_down = packages::PackageStatus{};
  app_windows->running = packages::PackageResult<bool>(true);
  EXPECT_EQ(close_chatgpt_for_config_write(context).error(), "无法结束 ChatGPT，配置未写入，请重试。");
}

// The folder a portable record names is closed before a configuration write only when it plainly
// holds the app: a damaged or edited record naming a drive root or a system folder must not end
// every process running under it.
TEST_F(AppLaunch, AConfigurationWriteClosesTheRecordsFolderOnlyWhenItHoldsTheApp) {
  app_windows->shut_down = packages::PackageStatus{};
  app_windows->running = packages::PackageResult<bool>(false);
  const fs::path elsewhere = folder.path() / "Elsewhere";
  write_file(elsewhere / "ChatGPT.exe", "exe");
  struct Case {
    std::string path;
    bool closed;
  };
  // The app's own folder named relatively would depend on the working folder: it is not closed.
  for (const Case& c : std::vector<Case>{{"", false},
                                         {path_to_utf8(folder.path().root_path()), false},
                                         {path_to_utf8(fs::relative(elsewhere)), false},
                                         {path_to_utf8(folder.path()), false},
                                         {path_to_utf8(elsewhere), true}}) {
    SCOPED_TRACE("record path '" + c.path + "'");
    write_file(record_file(), json{{"path", c.path}, {"version", "26.1.0"}, {"source", "portable"}}.dump());
    const std::size_t before = closed_folders().size();
    ASSERT_TRUE(close_chatgpt_for_config_write(context));
    std::vector<std::string> expected{path_to_utf8(root())};
    if (c.closed) expected.push_back(path_to_utf8(elsewhere));
    EXPECT_EQ(closed_folders(before), expected);
  }
}

}  // namespace
}  // namespace wrenlow::chatgpt
