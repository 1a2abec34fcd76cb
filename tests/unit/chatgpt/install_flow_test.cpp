// The flow's rules with the attempts steered: the attempt order and its fallbacks, what counts as a
// result after a failed attempt, the MSIX switch, what is closed, and one run at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "chatgpt/install_commands.h"
#include "chatgpt/install_flow.h"
#include "fakes/chatgpt_app/fake_app_tree.h"
#include "install_fixture.h"
#include "packages/msix_packages.h"
#include "packages/windows_process.h"

namespace wrenlow::chatgpt {
namespace {

using testing::install_of;
using testing::InstallFixture;
using testing::read_file;
using testing::Releases;
using testing::write_file;
namespace fs = std::filesystem;

TEST(EmitInstallProgress, EachPhaseGivesOneInstallThenOneUpdateEvent) {
  struct Case {
    const char* phase;
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    const char* install;
    const char* update;
  };
  for (const Case& c : std::vector<Case>{
           {"preparing", 0, std::nullopt,
            R"({"requestId":"r","phase":"preparing","downloadedBytes":0,"totalBytes":null})",
            R"({"requestId":"r","phase":"downloading","downloadedBytes":null,"totalBytes":null,"resumedBytes":null})"},
           {"downloading", 7000, 5000,
            R"({"requestId":"r","phase":"downloading","downloadedBytes":5000,"totalBytes":5000})",
            R"({"requestId":"r","phase":"downloading","downloadedBytes":5000,"totalBytes":5000,"resumedBytes":null})"},
           {"downloading", 7000, std::nullopt,
            R"({"requestId":"r","phase":"downloading","downloadedBytes":7000,"totalBytes":null})",
            R"({"requestId":"r","phase":"downloading","downloadedBytes":7000,"totalBytes":null,"resumedBytes":null})"},
           {"verifying", 0, std::nullopt,
            R"({"requestId":"r","phase":"verifying","downloadedBytes":0,"totalBytes":null})",
            R"({"requestId":"r","phase":"downloading","downloadedBytes":null,"totalBytes":null,"resumedBytes":null})"},
           {"installing", 9, 9, R"({"requestId":"r","phase":"installing","downloadedBytes":9,"totalBytes":9})",
            R"({"requestId":"r","phase":"installing","downloadedBytes":null,"totalBytes":null,"resumedBytes":null})"},
           {"installing-portable", 9, 9,
            R"({"requestId":"r","phase":"installing-portable","downloadedBytes":9,"totalBytes":9})",
            R"({"requestId":"r","phase":"installing","downloadedBytes":null,"totalBytes":null,"resumedBytes":null})"},
           {"checking", 9, 9, R"({"requestId":"r","phase":"checking","downloadedBytes":9,"totalBytes":9})",
            R"({"requestId":"r","phase":"installing","downloadedBytes":null,"totalBytes":null,"resumedBytes":null})"},
       }) {
    std::vector<std::pair<std::string, std::string>> sent;
    ProgressEvents events = [&](std::string_view name, std::string payload) {
      sent.emplace_back(std::string(name), std::move(payload));
    };
    emit_install_progress(events, "r", c.phase, c.downloaded, c.total);
    ASSERT_EQ(sent.size(), 2u) << c.phase;
    EXPECT_EQ(sent[0], std::make_pair(std::string("codex-install-progress"), std::string(c.install))) << c.phase;
    EXPECT_EQ(sent[1], std::make_pair(std::string("codex-update-progress"), std::string(c.update))) << c.phase;
  }
}

TEST(InstallAttemptOrder, MsixFirstOnlyWhenUpdatingThePackage) {
  using A = InstallAttempt;
  EXPECT_EQ(install_attempt_order(false, false), std::vector<A>{A::Portable});
  EXPECT_EQ(install_attempt_order(true, false), std::vector<A>{A::Portable});
  EXPECT_EQ(install_attempt_order(false, true), (std::vector<A>{A::Portable, A::Msix}));
  EXPECT_EQ(install_attempt_order(true, true), (std::vector<A>{A::Msix, A::Portable}));
}

TEST(ConfirmUpdateTarget, TheBuildsAndThePathTheUserSaw) {
  const auto current = install_of("C:/Apps/ChatGPT", "26.1.0", "portable");
  const std::uint64_t from = version_build_number("26.1.0");
  const std::uint64_t to = version_build_number("26.2");
  struct Case {
    std::optional<UpdateExpectation> expectation;
    bool installed;
    const char* error;  // nullptr: confirmed
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, false, nullptr},
           {UpdateExpectation{from, to, "C:/Apps/ChatGPT"}, true, nullptr},
           {UpdateExpectation{from, to, " c:/apps/CHATGPT\t"}, true, nullptr},
           {UpdateExpectation{from, to, "C:/Apps/ChatGPT"}, false, "ChatGPT 在更新确认后已被卸载，请重新检查"},
           {UpdateExpectation{from, to + 1, "C:/Apps/ChatGPT"}, true,
            "可用的 ChatGPT 版本在确认后发生变化，请重新检查更新"},
           {UpdateExpectation{from - 1, to, "C:/Apps/ChatGPT"}, true,
            "ChatGPT 的版本或安装位置在确认后发生变化，请重新检查更新"},
           {UpdateExpectation{from, to, "C:/Apps/ChatGPT2"}, true,
            "ChatGPT 的版本或安装位置在确认后发生变化，请重新检查更新"},
       }) {
    auto outcome = confirm_update_target(c.expectation, c.installed ? std::optional(current) : std::nullopt, "26.2");
    if (!c.error) {
      EXPECT_TRUE(outcome.ok()) << outcome.error();
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), c.error);
    }
  }
}

// The attempts of a run, steered: which ran in which order, and what the run answered.
class FlowRules : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    wrenlow_test::publish(*mirror, Releases::get().newer());
    // The MSIX route played: its steps go into the attempts.
    f.msix_route->windows = nullptr;
    f.msix_route->log = &attempts;
    f.msix_route->sideloaded = install_of(f.folder.path() / "WindowsApps" / "DideRI.Vivid", "26.2.0", "msix");
    // Each portable attempt is announced by its phase, between the route's steps.
    on_phase = [this](const std::string& phase) {
      if (phase == "installing-portable") attempts.push_back("portable");
      if (during_portable_phase) during_portable_phase(phase);
    };
  }

  Result<packages::InstalledWindowsCodex> run(bool force, std::optional<UpdateExpectation> expectation = std::nullopt) {
    return install_or_update_chatgpt(f.context, events(), "r", force, expectation);
  }
  ProgressEvents events() {
    return [this](std::string_view name, std::string payload) { progress(name, payload); };
  }

  // Another portable install holds the install folder's lock, as it does while it works beside the
  // folder: this process's attempts are refused with the library's own error.
  void hold_install_lock() {
    const fs::path staging = f.root().parent_path() / ".wrenlow-staging";
    fs::create_directories(staging);
    auto lock = platform::try_lock_file(staging / "install.lock");
    ASSERT_TRUE(lock.ok());
    held_lock.emplace(std::move(lock).value());
  }
  std::string refused_attempt() const {
    return "便携安装失败: install error: another portable install is running in " +
           path_to_utf8(f.root().parent_path());
  }

  std::optional<platform::LockFile> held_lock;
  std::vector<std::string> attempts;
  // Runs at each install phase after it was noted.
  std::function<void(const std::string& phase)> during_portable_phase;
};

TEST_F(FlowRules, AFailedPortableAttemptFallsBackToMsixWhenAllowed) {
  hold_install_lock();
  auto installed = run(false);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value().source, "msix");
  EXPECT_EQ(attempts, (std::vector<std::string>{"close-msix", "portable", "close-msix", "sideload"}));
  EXPECT_EQ(diagnostics, std::vector<std::string>{"ChatGPT Portable install attempt failed: " + refused_attempt()});
  auto record = read_managed_install_record(f.context);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "msix");
  EXPECT_EQ(record->asarSha256, std::nullopt);
  EXPECT_TRUE(shortcut_roots().empty());
}

TEST_F(FlowRules, WithTheFallbackRecommendedOnlyThePortableAttemptRuns) {
  hold_install_lock();
  for (MsixRouteVerdict verdict : {MsixRouteVerdict{true, false}, MsixRouteVerdict{false, true}}) {
    f.msix_route->verdict = verdict;
    attempts.clear();
    auto installed = run(false);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "ChatGPT 安装未完成，已保留原有版本，请重试。");
    EXPECT_EQ(attempts, (std::vector<std::string>{"close-msix", "portable"}));
  }
  f.msix_route->verdict = {false, false};
  f.msix_route->sideloaded.reset();
  attempts.clear();
  auto both = run(false);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), "ChatGPT 安装未完成，主要安装和备用安装均未成功，请重试。");
  EXPECT_EQ(diagnostics.back(), "ChatGPT Msix install attempt failed: MSIX 安装失败: refused by Windows");
}

// An unhealthy package is removed again; how the removal went is part of the attempt's message.
TEST_F(FlowRules, AnUnhealthyPackageIsRemovedAndTheRemovalIsReported) {
  struct Case {
    std::optional<packages::MsixRemoveReport> report;  // none: the removal failed
    std::string suffix;
  };
  hold_install_lock();
  for (const Case& c : std::vector<Case>{
           {packages::MsixRemoveReport{true, "removed", std::nullopt, {}}, ""},
           {packages::MsixRemoveReport{false, "kept for another user", std::nullopt, {}},
            "；清理未完全成功: kept for another user"},
           {std::nullopt, "；清理失败: install error: Remove-AppxPackage refused"},
       }) {
    f.msix.reset();
    f.msix_route->health = MsixHealthVerdict{false, "activation timed out"};
    // The package is gone whatever the removal answered.
    if (c.report) {
      f.msix_route->removals = {{*c.report, true}};
    } else {
      f.msix_route->removals = {{err(packages::PackageError::install("Remove-AppxPackage refused")), true}};
    }
    attempts.clear();
    diagnostics.clear();
    auto installed = run(false);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "ChatGPT 安装未完成，主要安装和备用安装均未成功，请重试。");
    EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "remove-all"), 1);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back(),
              "ChatGPT Msix install attempt failed: MSIX 启动健康检查失败: activation timed out" + c.suffix);
  }
}

TEST_F(FlowRules, UpdatingThePackageTriesMsixFirstThenFinishesWithThePortableCopy) {
  f.msix = install_of(f.folder.path() / "WindowsApps" / "DideRI.Vivid", "26.1.0", "msix");
  f.msix_route->sideloaded.reset();
  UpdateExpectation expectation{version_build_number("26.1.0"), version_build_number("26.2.0"), f.msix->path};
  auto installed = run(true, expectation);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value().source, "portable");
  EXPECT_EQ(attempts, (std::vector<std::string>{"close-msix", "close-msix", "sideload", "portable"}));
  EXPECT_EQ(shortcut_roots(), std::vector<fs::path>{f.root()});
  EXPECT_EQ(read_managed_install_record(f.context)->source, "portable");
}

TEST_F(FlowRules, AForcedRepairOfThePackageOnlyBuildsThePortableCopyWithoutShortcutsOrRecord) {
  f.msix = install_of(f.folder.path() / "WindowsApps" / "DideRI.Vivid", "26.1.0", "msix");
  f.msix_route->full_name = "DideRI.Vivid_26.1.0.0_x64__x";
  harness.services.chatgpt = f.context;
  auto a = call("install_codex_app", {{"requestId", "r"}, {"forceRepair", true}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, records::codex_install_result_to_json(
                        {true, false, path_to_utf8(f.root()), "ChatGPT 已安装", "DideRI.Vivid_26.1.0.0_x64__x"}));
  EXPECT_EQ(attempts, (std::vector<std::string>{"close-msix", "portable"}));
  EXPECT_TRUE(shortcut_roots().empty());
  EXPECT_FALSE(fs::exists(f.record_file()));
}

// A forced repair to the version already in place, whose attempt fails, leaves the old copy
// where it was: that is no result, even though it has the offered version.
TEST_F(FlowRules, AFailedAttemptDoesNotCountTheUntouchedPreviousCopy) {
  install_copy(Releases::get().newer(), f.root());
  f.msix_route->verdict = {true, false};
  hold_install_lock();
  auto repaired = run(true);
  ASSERT_FALSE(repaired.ok());
  EXPECT_EQ(repaired.error(), "ChatGPT 安装未完成，已保留原有版本，请重试。");
  EXPECT_FALSE(fs::exists(f.record_file()));
}

// The attempt reported an error, but the offered copy is in the attempt's folder: it counts.
TEST_F(FlowRules, AFailedAttemptThatLeftTheOfferedCopyAtItsTargetCounts) {
  f.msix_route->verdict = {true, false};
  // As the attempt starts, the offered copy is put in place, and the attempt itself is refused.
  during_portable_phase = [this](const std::string& phase) {
    if (phase != "installing-portable") return;
    install_copy(Releases::get().newer(), f.root());
    hold_install_lock();
  };
  auto installed = run(false);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value().path, path_to_utf8(f.root()));
  EXPECT_TRUE(fs::exists(f.record_file()));
}

// The attempt reported an error and the offered copy turned up, but in another folder than the
// attempt's: that is not this attempt's result, and the next attempt still runs.
TEST_F(FlowRules, AFailedAttemptDoesNotCountACopyOutsideItsTarget) {
  const fs::path elsewhere = f.folder.path() / "Elsewhere";
  // As the attempt starts, the offered copy turns up elsewhere with its record, and the attempt
  // itself is refused.
  during_portable_phase = [&](const std::string& phase) {
    if (phase != "installing-portable") return;
    install_copy(Releases::get().newer(), elsewhere);
    write_file(f.record_file(),
               records::managed_install_record_to_json({path_to_utf8(elsewhere), "26.2.0", "portable", std::nullopt}));
    hold_install_lock();
  };
  auto installed = run(false);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value().source, "msix");
  EXPECT_EQ(attempts, (std::vector<std::string>{"close-msix", "portable", "close-msix", "sideload"}));
}

// Updating the package: the MSIX attempt fails, and a portable copy of the offered version turns
// up meanwhile. A failed MSIX attempt counts only a registered package, so the portable attempt
// still runs and builds its own copy.
TEST_F(FlowRules, AFailedMsixAttemptDoesNotCountAPortableCopy) {
  f.msix = install_of(f.folder.path() / "WindowsApps" / "DideRI.Vivid", "26.1.0", "msix");
  f.msix_route->sideloaded.reset();
  f.msix_route->during_sideload = [this] {
    auto copy = install_portable_copy(Releases::get().newer().file, f.root());
    EXPECT_TRUE(copy.ok());
  };
  UpdateExpectation expectation{version_build_number("26.1.0"), version_build_number("26.2.0"), f.msix->path};
  auto installed = run(true, expectation);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value().source, "portable");
  EXPECT_EQ(attempts, (std::vector<std::string>{"close-msix", "close-msix", "sideload", "portable"}));
  EXPECT_EQ(diagnostics,
            std::vector<std::string>{"ChatGPT Msix install attempt failed: MSIX 安装失败: refused by Windows"});
}

// The record is the last step of a finished install, of either kind: a write that fails is the
// run's answer, unchanged, and never reported as an install.
TEST_F(FlowRules, ARecordThatCannotBeWrittenFailsTheRun) {
  // A folder in the record's place: the rename over it fails.
  fs::create_directories(f.record_file() / "in the way");
  struct Case {
    const char* what;
    bool portable_fails;
  };
  for (const Case& c : std::vector<Case>{{"the portable copy", false}, {"the package", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(f.root());
    f.msix.reset();
    if (c.portable_fails) hold_install_lock();
    auto installed = run(false);
    ASSERT_FALSE(installed.ok());
    const std::optional<packages::InstalledWindowsCodex> in_place =
        c.portable_fails ? f.msix : packages::detect_portable_install(f.root());
    ASSERT_TRUE(in_place);
    EXPECT_EQ(in_place->source, c.portable_fails ? "msix" : "portable");
    auto direct = write_managed_install_record(f.context, *in_place);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(installed.error(), direct.error());
  }
}

// The update target is confirmed again once the package is downloaded and verified: an install
// that was removed or replaced during the download is not replaced, and the verified package stays
// for the next run.
TEST_F(FlowRules, AnInstallThatChangedDuringTheDownloadIsNotReplaced) {
  f.msix_route->verdict = {true, false};
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"uninstalled", [&] { fs::remove_all(f.root()); }, "ChatGPT 在更新确认后已被卸载，请重新检查"},
      {"replaced by another version", [&] { install_copy(Releases::get().newer(), f.root()); },
       "ChatGPT 的版本或安装位置在确认后发生变化，请重新检查更新"},
  };
  const auto& release = Releases::get().newer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install_copy(Releases::get().older(), f.root());
    fs::remove(package_file(release));
    attempts.clear();
    bool changed = false;
    std::vector<std::string> phases;
    ProgressEvents events = [&](std::string_view name, std::string payload) {
      progress(name, payload);
      if (name != "codex-install-progress") return;
      phases.push_back(nlohmann::json::parse(payload)["phase"]);
      if (phases.back() == "downloading" && !changed) {
        changed = true;
        c.change();
      }
    };
    const std::size_t gets = package_gets().size();
    UpdateExpectation expectation{version_build_number("26.1.0"), version_build_number("26.2.0"),
                                  path_to_utf8(f.root())};
    auto updated = install_or_update_chatgpt(f.context, events, "u", true, expectation);
    ASSERT_TRUE(changed) << "the package was downloaded";
    EXPECT_EQ(package_gets().size(), gets + 1);
    EXPECT_EQ(updated.ok() ? "replaced" : updated.error(), c.error);
    EXPECT_EQ(phases.back(), "verifying");
    EXPECT_TRUE(attempts.empty());
    EXPECT_EQ(read_file(package_file(release)), read_file(release.file));
  }
}

// Without force, an app already in place is the answer at once, also while another run holds the
// flow's lock for its install.
TEST_F(FlowRules, AnInstalledAppIsAnsweredWhileAnotherRunInstalls) {
  f.msix_route->verdict = {true, false};
  install_copy(Releases::get().older(), f.root());
  // A finished install: a copy without its record would be finished by the run, under its lock.
  auto in_place = find_managed_install(f.context);
  ASSERT_TRUE(in_place);
  ASSERT_TRUE(write_managed_install_record(f.context, *in_place).ok());
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The repair holds the flow's lock while its portable attempt waits to start.
  during_portable_phase = [&](const std::string& phase) {
    if (phase != "installing-portable") return;
    entered.set_value();
    released.wait();
  };
  auto repair = std::async(std::launch::async, [&] { return run(true); });
  entered.get_future().wait();
  auto answer = std::async(std::launch::async, [&] { return run(false); });
  const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(answered) << "the answer waited for the running install";
  auto found = answer.get();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value().path, path_to_utf8(f.root()));
  EXPECT_EQ(found.value().version, "26.1.0");
  auto repaired = repair.get();
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  EXPECT_EQ(repaired.value().version, "26.2.0");
}

// A download folder that cannot be made stops the run where the folder is needed: after the
// first event and the mirror's answer.
TEST_F(FlowRules, AnUnmakeableDownloadFolderFailsAfterTheMirrorFetch) {
  write_file(f.local() / "Wrenlow" / "downloads", "a file, not a folder");
  std::vector<std::string> sent;
  ProgressEvents events = [&](std::string_view name, std::string payload) {
    if (name == "codex-install-progress") sent.push_back(nlohmann::json::parse(payload)["phase"]);
  };
  auto installed = install_or_update_chatgpt(f.context, events, "r", false, std::nullopt);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().rfind("创建下载缓存目录失败: ", 0), 0u) << installed.error();
  EXPECT_EQ(sent, std::vector<std::string>{"preparing"});
  EXPECT_FALSE(mirror->requests_for("/latest/checksums").empty());
}

TEST_F(FlowRules, ALanguagePreferenceFailureDoesNotFailTheRun) {
  f.msix_route->verdict = {true, false};
  // The app's Local State is not JSON: the library refuses to edit it.
  const fs::path local_state = shortcuts->local_state();
  write_file(local_state, "{\"intl\":");
  auto installed = run(false);
  ASSERT_TRUE(installed.ok()) << installed.error();
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].rfind("ChatGPT language preferences unavailable: io error: parse " +
                                     path_to_utf8(fs::canonical(local_state)) + ": ",
                                 0),
            0u)
      << diagnostics[0];
  EXPECT_EQ(read_file(local_state), "{\"intl\":");
}

// The folder the record names is closed only when it plainly holds the app.
TEST_F(FlowRules, TheRecordsFolderIsClosedOnlyWhenItHoldsTheApp) {
  f.app_windows->shut_down = packages::PackageStatus{};
  const fs::path elsewhere = f.folder.path() / "Elsewhere";
  write_file(elsewhere / "ChatGPT.exe", "exe");
  fs::create_directories(f.root());
  struct Case {
    std::string path;
    bool closed;
  };
  // The app's own folder named relatively would depend on the working folder: it is not closed.
  for (const Case& c : std::vector<Case>{{"", false},
                                         {"/", false},
                                         {path_to_utf8(fs::relative(elsewhere)), false},
                                         {path_to_utf8(f.folder.path()), false},
                                         {path_to_utf8(elsewhere), true}}) {
    records::ManagedInstallRecord record{c.path, "1.0", "portable", std::nullopt};
    write_file(f.record_file(), records::managed_install_record_to_json(record));
    const std::size_t before = f.app_windows->calls_of("shut down").size();
    ASSERT_TRUE(close_chatgpt_for_install(f.context).ok());
    std::vector<std::string> closed;
    for (const auto& call : f.app_windows->calls_of("shut down")) closed.push_back(call.path);
    closed.erase(closed.begin(), closed.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected{path_to_utf8(f.root())};
    if (c.closed) expected.push_back(path_to_utf8(elsewhere));
    EXPECT_EQ(closed, expected) << "record path '" << c.path << "'";
  }
}

// A copy of the app running from the target is ended before its files are replaced (through the
// command, as the page asks for a repair).
TEST_F(FlowRules, ARunningAppIsEndedBeforeTheSwap) {
  fake_chatgpt_app::Tree tree;
  install_copy(Releases::get().older(), f.root());
  platform::ChildCommand start;
  start.program = path_to_utf8(f.root() / "ChatGPT.exe");
  start.stdin_mode = platform::StdinMode::Null;
  start.stdout_mode = platform::OutputMode::Discard;
  start.stderr_mode = platform::OutputMode::Discard;
  auto child = platform::spawn_child(start);
  ASSERT_TRUE(child.ok()) << child.error();
  for (int i = 0; i < 200 && !packages::is_app_running_under(path_to_utf8(f.root())).value_or(false); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(packages::is_app_running_under(path_to_utf8(f.root())).value_or(false));
  f.msix_route->verdict = {true, false};
  // Once the app is closed, whether it still runs while the old copy is in place.
  std::optional<bool> running_at_swap;
  f.app_windows->after_call = [&](const wrenlow_test::FakeAppWindows::Call& call) {
    const fs::path root = path_from_utf8(call.path);
    if (call.what == "shut down" && root == f.root() && packages::installed_app_version(root) == "26.1.0")
      running_at_swap = packages::is_app_running_under(call.path).value_or(true);
  };
  auto a = call("install_codex_app", {{"requestId", "r"}, {"forceRepair", true}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(running_at_swap, false);
  EXPECT_EQ(packages::installed_app_version(f.root()), "26.2.0");
  (void)child.value().wait();
}

// A repair of the package that finds a verified, not older portable copy at the root uses it as it
// is, closing it before its resources are checked.
TEST_F(FlowRules, ARepairOfThePackageUsesAVerifiedPortableCopyAfterClosingIt) {
  install_copy(Releases::get().newer(), f.root());
  f.msix = install_of(f.folder.path() / "WindowsApps" / "DideRI.Vivid", "26.1.0", "msix");
  // The managed app is the package: the copy at the root shows only once detection looks again,
  // its executable back in place by the time the package is first asked for.
  const fs::path executable = f.root() / "ChatGPT.exe";
  const fs::path aside = f.folder.path() / "ChatGPT.exe.aside";
  fs::rename(executable, aside);
  f.msix_route->during_query = [&] {
    if (fs::exists(aside)) fs::rename(aside, executable);
  };
  // The check of the copy is followed by its language preferences, which only a copy that passed
  // gets: their file shows that the check ran, and passed, after the close.
  const fs::path local_state = shortcuts->local_state();
  std::vector<std::string> steps;
  f.app_windows->shut_down = packages::PackageStatus{};
  f.app_windows->during_call = [&](const wrenlow_test::FakeAppWindows::Call& call) {
    if (call.what == "shut down")
      steps.push_back("close " + call.path + (fs::exists(local_state) ? " after the check" : ""));
  };
  auto path = install_chatgpt(f.context, {}, "r", true);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), f.root());
  if (fs::exists(local_state)) steps.push_back("verify " + path_to_utf8(f.root()));
  EXPECT_EQ(steps, (std::vector<std::string>{"close " + path_to_utf8(f.root()), "verify " + path_to_utf8(f.root())}));
  EXPECT_TRUE(mirror->requests().empty());
}

// Both commands hold a ChatGPT task slot while their body works, and give it back when it ends.
TEST_F(FlowRules, TheInstallAndUpdateCommandsHoldATaskSlotWhileTheyWork) {
  f.msix_route->verdict = {true, false};
  install_copy(Releases::get().older(), f.root());
  std::vector<std::uint64_t> held;
  on_phase = [&](const std::string& phase) {
    if (phase == "installing-portable")
      held.push_back(static_cast<std::uint64_t>(harness.tasks.ACTIVE_CHATGPT_TASKS.load()));
  };
  auto updated = call("update_codex_app", {{"requestId", "u"},
                                           {"expectedFromBuild", version_build_number("26.1.0")},
                                           {"expectedToBuild", version_build_number("26.2.0")},
                                           {"expectedPath", path_to_utf8(f.root())}});
  ASSERT_TRUE(updated.ok) << updated.json;
  EXPECT_EQ(harness.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u);
  auto repaired = call("install_codex_app", {{"requestId", "r"}, {"forceRepair", true}});
  ASSERT_TRUE(repaired.ok) << repaired.json;
  EXPECT_EQ(held, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(harness.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u);
}

// Two runs at once: the second waits for the first and then finds the app in place.
TEST_F(FlowRules, ConcurrentRunsAreSerialised) {
  f.msix_route->verdict = {true, false};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // A run is inside from its portable attempt to its end; the first one waits there.
  during_portable_phase = [&](const std::string& phase) {
    if (phase != "installing-portable") return;
    const int now = ++inside;
    most = std::max(most.load(), now);
    if (now == 1) entered.set_value();
    released.wait();
  };
  auto first = std::async(std::launch::async, [&] {
    auto outcome = run(false);
    --inside;
    return outcome;
  });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return run(false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(attempts.size(), 2u) << "the second run found the first one's copy and installed nothing";
}

}  // namespace
}  // namespace wrenlow::chatgpt
