// install_codex_app and update_codex_app through the command table, against the fake mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/digest.h"
#include "install_fixture.h"
#include "packages/download.h"
#include "records/chatgpt_app.h"

namespace wrenlow::chatgpt {
namespace {

using testing::Event;
using testing::install_of;
using testing::InstallFixture;
using testing::read_file;
using testing::Releases;
using testing::write_file;
namespace fs = std::filesystem;

std::string quoted_json(const std::string& text) { return nlohmann::json(text).dump(); }

// The events with each run of "downloading" reports folded into its last one.
std::vector<std::string> phases(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    std::string line = (e.name == "codex-install-progress" ? "install " : "update ") +
                       e.payload["phase"].get<std::string>() + " " + e.payload["downloadedBytes"].dump() + "/" +
                       e.payload["totalBytes"].dump();
    if (e.payload.contains("resumedBytes")) line += " r=" + e.payload["resumedBytes"].dump();
    out.push_back(line);
  }
  return out;
}

class InstallCommand : public InstallFixture {};

TEST_F(InstallCommand, AFreshInstallSendsEveryPhaseAndRecordsThePortableCopy) {
  const auto& release = Releases::get().newer();
  wrenlow_test::publish(*mirror, release);
  auto a = call("install_codex_app", {{"requestId", "req-1"}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, records::codex_install_result_to_json(
                        {true, false, path_to_utf8(f.root()), "ChatGPT 已安装", std::nullopt}));

  const std::string cl = std::to_string(release.size);
  std::vector<Event> all = events();
  for (const Event& e : all) EXPECT_EQ(e.payload["requestId"], "req-1");
  std::vector<std::string> seen = phases(all);
  // The downloader's reports: pairs of one install and one update event, rising to the size.
  std::vector<std::string> expected = {"install preparing 0/null", "update downloading null/null r=null",
                                       "update downloading 0/" + cl + " r=null"};
  std::size_t at = 3;
  ASSERT_GE(seen.size(), at + 2);
  std::uint64_t last = 0;
  while (at + 1 < seen.size() && all[at].payload["phase"] == "downloading") {
    const std::uint64_t bytes = all[at].payload["downloadedBytes"];
    EXPECT_GE(bytes, last);
    last = bytes;
    expected.push_back(seen[at]);
    expected.push_back("update downloading " + std::to_string(bytes) + "/" + cl + " r=null");
    at += 2;
  }
  EXPECT_EQ(last, release.size) << "the last report is the whole package";
  for (const char* line :
       {"install verifying ", "update downloading null/null r=null", "install installing ",
        "update installing null/null r=null", "install installing-portable ", "update installing null/null r=null",
        "install checking ", "update installing null/null r=null"}) {
    std::string text = line;
    if (text.back() == ' ') text += cl + "/" + cl;
    expected.push_back(text);
  }
  EXPECT_EQ(seen, expected);

  // The copy, its record, its shortcuts, and the verified package kept for the next run.
  EXPECT_EQ(packages::installed_app_version(f.root()), "26.2.0");
  EXPECT_EQ(read_file(f.record_file()),
            records::managed_install_record_to_json({path_to_utf8(f.root()), "26.2.0", "portable",
                                                     sha256_hex(read_file(f.root() / "resources" / "app.asar"))}));
  EXPECT_EQ(shortcut_roots(), std::vector<fs::path>{f.root()});
  EXPECT_EQ(read_file(package_file(release)), read_file(release.file));
  EXPECT_FALSE(fs::exists(packages::partial_download_path(package_file(release))));
  EXPECT_EQ(package_gets().size(), 1u);

  // Installed now: a second call answers at once, with no events and no download.
  const std::size_t before = all.size();
  write_file(f.root() / "resources" / "codex.exe", "tool");
  auto again = call("install_codex_app", {{"requestId", "req-2"}});
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(nlohmann::json::parse(again.json)["alreadyInstalled"], true);
  EXPECT_EQ(events().size(), before);
  EXPECT_EQ(package_gets().size(), 1u);
}

TEST_F(InstallCommand, AStagingFileIsResumedWithARange) {
  const auto& release = Releases::get().newer();
  wrenlow_test::publish(*mirror, release);
  const std::string whole = read_file(release.file);
  write_file(packages::partial_download_path(package_file(release)), whole.substr(0, 1000));
  auto a = call("install_codex_app", {{"requestId", "r"}});
  ASSERT_TRUE(a.ok) << a.json;
  auto gets = package_gets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].range, "bytes=1000-");
  std::vector<Event> all = events();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[2].payload, nlohmann::json({{"requestId", "r"},
                                            {"phase", "downloading"},
                                            {"downloadedBytes", 1000},
                                            {"totalBytes", release.size},
                                            {"resumedBytes", 1000}}));
  EXPECT_EQ(read_file(package_file(release)), whole);
}

TEST_F(InstallCommand, AVerifiedPackageIsReusedWithoutAnyDownload) {
  const auto& release = Releases::get().newer();
  wrenlow_test::publish(*mirror, release);
  write_file(package_file(release), read_file(release.file));
  auto a = call("install_codex_app", {{"requestId", "r"}, {"forceRepair", true}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(package_gets().empty());
  for (const Event& e : events()) {
    if (e.name == "codex-install-progress") {
      EXPECT_NE(e.payload["phase"], "downloading");
    } else {
      EXPECT_TRUE(e.payload["downloadedBytes"].is_null());
    }
  }
  EXPECT_EQ(phases(events()).front(), "install preparing 0/null");
}

TEST_F(InstallCommand, APackageThatFailsVerificationIsDeleted) {
  struct Case {
    const char* id;
    bool foreign;
    std::optional<std::string> checksum;
    std::string error_prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"wrong_digest", false, std::string(64, '0'), "ChatGPT 安装包校验失败，请重试"},
           {"wrong_identity", true, std::nullopt,
            "ChatGPT 安装包身份校验失败: failed to parse MSIX manifest: unexpected package identity Other.App; "
            "expected DideRI.Vivid"},
       }) {
    const auto& release = c.foreign ? Releases::get().foreign() : Releases::get().newer();
    wrenlow_test::publish(*mirror, release, {true, c.checksum});
    auto a = call("install_codex_app", {{"requestId", "r"}, {"forceRepair", true}});
    ASSERT_FALSE(a.ok) << c.id;
    const std::string error = nlohmann::json::parse(a.json);
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.id << ": " << error;
    EXPECT_FALSE(fs::exists(package_file(release))) << c.id;
    EXPECT_EQ(portable_installs(), 0) << c.id;
    EXPECT_FALSE(fs::exists(f.record_file())) << c.id;
    // The last phase sent is the verification.
    EXPECT_EQ(events().back().name, "codex-update-progress");
    EXPECT_EQ(events()[events().size() - 2].payload["phase"], "verifying") << c.id;
  }
}

TEST_F(InstallCommand, ADowngradeIsRefusedBeforeAnyPackageRequest) {
  install_copy(Releases::get().newer(), f.root());
  wrenlow_test::publish(*mirror, Releases::get().older());
  auto a = call("install_codex_app", {{"requestId", "r"}, {"forceRepair", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, quoted_json("下载的 ChatGPT 版本低于当前安装版本，已停止替换"));
  EXPECT_TRUE(package_gets().empty());
  EXPECT_EQ(phases(events()),
            (std::vector<std::string>{"install preparing 0/null", "update downloading null/null r=null"}));
}

// Every file under `root` with its bytes, by its path inside.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return files;
}

// A package whose app.asar fails its check never takes the place of the working install: the copy
// in place stays byte for byte and is still detected as ready, and the page is told the check
// failed. Both damages: a flipped byte, and a flipped byte whose file and header hashes and the
// executable's record were made to agree, so that only the block hash tells.
TEST_F(InstallCommand, APackageWhoseAppArchiveFailsItsCheckLeavesTheWorkingInstallAsItWas) {
  // A machine whose capability probe recommends the portable copy: one attempt, whose failed
  // check is the run's answer.
  f.msix_route->windows = nullptr;
  f.msix_route->verdict = MsixRouteVerdict{true, false};
  install_copy(Releases::get().older(), f.root());
  const std::map<std::string, std::string> before = tree_of(f.root());
  ASSERT_TRUE(before.count("resources/app.asar"));
  for (const testing::BuiltRelease* damaged :
       {&Releases::get().flipped_byte(), &Releases::get().flipped_byte_rehashed()}) {
    SCOPED_TRACE(damaged->file.string());
    wrenlow_test::publish(*mirror, *damaged);
    auto a = call("install_codex_app", {{"requestId", "r"}, {"forceRepair", true}});
    EXPECT_FALSE(a.ok);
    // The check's own failure, or (without PowerShell, as here) the signer read that its repair
    // needs first; the system's error text after that is the platform's.
    const std::string said = nlohmann::json::parse(a.json).get<std::string>();
    const bool integrity = said ==
                           "ChatGPT 资源校验失败: io error: ChatGPT resources failed ASAR integrity verification; "
                           "reinstall from the verified official package";
    const bool signer =
        said.rfind("ChatGPT 资源校验失败: Authenticode verification error: Get-AuthenticodeSignature: ", 0) == 0;
    EXPECT_TRUE(integrity || signer) << said;
    EXPECT_TRUE(tree_of(f.root()) == before) << "the install in place changed";
    // Beside it: no rollback folder was made, and the rejected copy went with its staging folder.
    std::vector<std::string> beside;
    for (const auto& entry : fs::recursive_directory_iterator(f.root().parent_path())) {
      const fs::path inside = fs::relative(entry.path(), f.root().parent_path());
      if (*inside.begin() != f.root().filename()) beside.push_back(inside.generic_string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{".wrenlow-staging", ".wrenlow-staging/install.lock"}));

    auto detected = call("detect_codex_installation", nlohmann::json::object());
    ASSERT_TRUE(detected.ok) << detected.json;
    const auto status = nlohmann::json::parse(detected.json);
    EXPECT_EQ(status["installed"], true);
    EXPECT_EQ(status["readyForWrenLow"], true) << detected.json;
    EXPECT_EQ(status["currentVersion"], "26.1.0");
    EXPECT_EQ(status["localizationStatus"], "deferred");
  }
  EXPECT_FALSE(fs::exists(f.record_file())) << "no record of a copy that was never installed";
}

// The shortcut step fails after the copy is in place: the run fails and writes no record. The copy
// is not taken as done by the next install, which makes the shortcuts and the record without
// downloading or installing again.
TEST_F(InstallCommand, ACopyLeftWithoutItsRecordIsFinishedByTheNextInstall) {
  const auto& release = Releases::get().newer();
  wrenlow_test::publish(*mirror, release);
  shortcuts->fail("Access is denied.");
  auto first = call("install_codex_app", {{"requestId", "a"}});
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.json, quoted_json("创建 ChatGPT 快捷方式失败: install error: powershell failed: Access is denied."));
  EXPECT_EQ(packages::installed_app_version(f.root()), "26.2.0");
  EXPECT_FALSE(fs::exists(f.record_file()));

  // Still failing: the next install says so again instead of "installed".
  auto again = call("install_codex_app", {{"requestId", "b"}});
  EXPECT_EQ(again.json, quoted_json("创建 ChatGPT 快捷方式失败: install error: powershell failed: Access is denied."));
  EXPECT_FALSE(fs::exists(f.record_file()));

  // The finishing run closes the app before its resources may be repaired, then checks them (and
  // writes the language preferences, which only a copy that passed gets), then makes the shortcuts.
  const fs::path local_state = shortcuts->local_state();
  fs::remove(local_state);
  std::vector<std::string> steps;
  f.app_windows->during_call = [&](const wrenlow_test::FakeAppWindows::Call& call) {
    if (call.what == "shut down")
      steps.push_back("close " + fs::path(call.path).generic_string() +
                      (fs::exists(local_state) ? " after the check" : ""));
  };
  shortcuts->succeed();
  auto finished = call("install_codex_app", {{"requestId", "c"}});
  ASSERT_TRUE(finished.ok) << finished.json;
  if (fs::exists(local_state)) steps.push_back("checked and localized");
  EXPECT_EQ(steps, (std::vector<std::string>{"close " + f.root().generic_string(), "checked and localized"}));
  EXPECT_EQ(read_file(local_state), R"({"intl":{"app_locale":"zh-CN"}})");
  EXPECT_EQ(finished.json, records::codex_install_result_to_json(
                               {true, true, path_to_utf8(f.root()), "ChatGPT 已安装", std::nullopt}));
  EXPECT_EQ(read_file(f.record_file()),
            records::managed_install_record_to_json({path_to_utf8(f.root()), "26.2.0", "portable",
                                                     sha256_hex(read_file(f.root() / "resources" / "app.asar"))}));
  EXPECT_EQ(shortcut_roots(), (std::vector<fs::path>(3, f.root())));
  EXPECT_EQ(portable_installs(), 1);
  EXPECT_EQ(package_gets().size(), 1u);

  // Recorded now: the next install answers at once, with no shortcut made again.
  auto done = call("install_codex_app", {{"requestId", "d"}});
  EXPECT_TRUE(done.ok) << done.json;
  EXPECT_EQ(shortcut_roots().size(), 3u);
}

// A copy without its record is checked before it is adopted: one whose app.asar fails the check
// gets neither shortcuts nor a record.
TEST_F(InstallCommand, ACopyWithoutItsRecordThatFailsItsCheckIsNotAdopted) {
  install_copy(Releases::get().newer(), f.root());
  {
    // One byte of the last packed file flipped in place.
    std::fstream asar(f.root() / "resources" / "app.asar", std::ios::in | std::ios::out | std::ios::binary);
    asar.seekg(-1, std::ios::end);
    const char last = static_cast<char>(asar.get());
    asar.seekp(-1, std::ios::end);
    asar.put(static_cast<char>(last ^ 0x01));
  }
  auto a = call("install_codex_app", {{"requestId", "x"}});
  EXPECT_FALSE(a.ok);
  const std::string said = nlohmann::json::parse(a.json).get<std::string>();
  EXPECT_EQ(said.rfind("ChatGPT 资源校验失败: ", 0), 0u) << said;
  EXPECT_TRUE(shortcut_roots().empty());
  EXPECT_FALSE(fs::exists(f.record_file()));
  EXPECT_EQ(portable_installs(), 0);
}

// A copy without its record while the package is still registered is a move from the package that
// the migration commands finish: the install answers at once and leaves it to them.
TEST_F(InstallCommand, ACopyWithoutItsRecordBesideTheRegisteredPackageIsLeftToTheMigration) {
  install_copy(Releases::get().newer(), f.root());
  f.msix_route->full_name = "DideRI.Vivid_26.1.0.0_x64__8wekyb3d8bbwe";
  auto a = call("install_codex_app", {{"requestId", "m"}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(shortcut_roots().empty());
  EXPECT_FALSE(fs::exists(f.record_file()));
}

TEST_F(InstallCommand, ABlankRequestIdIsRefusedWithoutATaskSlot) {
  auto a = call("install_codex_app", {{"requestId", " \t "}});
  EXPECT_EQ(a.json, quoted_json("安装任务标识不能为空"));
  EXPECT_TRUE(events().empty());
}

TEST_F(InstallCommand, AnUpdateRunsWhenTheConfirmedTargetIsStillInPlace) {
  install_copy(Releases::get().older(), f.root());
  const auto& release = Releases::get().newer();
  wrenlow_test::publish(*mirror, release);
  auto check = call("check_codex_update", nlohmann::json::object());
  ASSERT_TRUE(check.ok) << check.json;
  auto shown = nlohmann::json::parse(check.json);
  ASSERT_EQ(shown["updateAvailable"], true);

  // The confirmation compares the path without regard to ASCII case and surrounding blanks.
  std::string path = shown["installPath"];
  for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  nlohmann::json args = {{"requestId", "u1"},
                         {"expectedFromBuild", shown["currentBuild"]},
                         {"expectedToBuild", shown["latestBuild"]},
                         {"expectedPath", "  " + path + " "}};
  auto a = call("update_codex_app", args);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, records::codex_update_result_to_json({true, "26.1.0", "26.2.0", "ChatGPT 已更新"}));
  EXPECT_EQ(packages::installed_app_version(f.root()), "26.2.0");
  EXPECT_EQ(package_gets().size(), 1u);
}

// The registered package is updated, but this machine has no PowerShell: the MSIX attempt cannot
// register the package, and the run ends on the portable copy, with its record.
TEST_F(InstallCommand, WithoutPowerShellAnUpdateOfThePackageEndsOnThePortableCopy) {
  const fs::path location = f.folder.path() / "WindowsApps" / "DideRI.Vivid_26.1.0.0_x64";
  f.msix = install_of(location, "26.1.0", "msix");
  wrenlow_test::publish(*mirror, Releases::get().newer());
  auto check = call("check_codex_update", nlohmann::json::object());
  ASSERT_TRUE(check.ok) << check.json;
  auto shown = nlohmann::json::parse(check.json);
  EXPECT_EQ(shown["installPath"], path_to_utf8(location));
  auto a = call("update_codex_app", {{"requestId", "u"},
                                     {"expectedFromBuild", shown["currentBuild"]},
                                     {"expectedToBuild", shown["latestBuild"]},
                                     {"expectedPath", shown["installPath"]}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, records::codex_update_result_to_json({true, "26.1.0", "26.2.0", "ChatGPT 已更新"}));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].rfind(
                "ChatGPT Msix install attempt failed: MSIX 安装失败: install error: run Add-AppxPackage: ", 0),
            0u)
      << diagnostics[0];
  auto record = read_managed_install_record(f.context);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "portable");
  EXPECT_EQ(record->path, path_to_utf8(f.root()));
  // The MSIX attempt announced itself before failing, then the portable one took over.
  std::vector<std::string> installing;
  for (const Event& e : events()) {
    if (e.name == "codex-install-progress" && e.payload["phase"].get<std::string>().rfind("installing", 0) == 0)
      installing.push_back(e.payload["phase"]);
  }
  EXPECT_EQ(installing, (std::vector<std::string>{"installing", "installing", "installing-portable"}));
}

TEST_F(InstallCommand, AnUpdateWhoseTargetChangedIsRefusedBeforeTheDownload) {
  install_copy(Releases::get().older(), f.root());
  const auto& release = Releases::get().newer();
  wrenlow_test::publish(*mirror, release);
  const std::uint64_t from = version_build_number("26.1.0");
  const std::uint64_t to = version_build_number("26.2.0");
  const std::string path = path_to_utf8(f.root());
  struct Case {
    std::uint64_t from, to;
    std::string path;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {from, to + 1, path, "可用的 ChatGPT 版本在确认后发生变化，请重新检查更新"},
           {from + 1, to, path, "ChatGPT 的版本或安装位置在确认后发生变化，请重新检查更新"},
           {from, to, path + "x", "ChatGPT 的版本或安装位置在确认后发生变化，请重新检查更新"},
       }) {
    auto a =
        call("update_codex_app",
             {{"requestId", "u"}, {"expectedFromBuild", c.from}, {"expectedToBuild", c.to}, {"expectedPath", c.path}});
    EXPECT_EQ(a.json, quoted_json(c.error));
  }
  EXPECT_TRUE(package_gets().empty());
  EXPECT_EQ(packages::installed_app_version(f.root()), "26.1.0");

  // Nothing installed: the refusal comes after the mirror's offer, before any download.
  fs::remove_all(f.root());
  auto gone = call("update_codex_app",
                   {{"requestId", "u"}, {"expectedFromBuild", from}, {"expectedToBuild", to}, {"expectedPath", path}});
  EXPECT_EQ(gone.json, quoted_json("ChatGPT 在更新确认后已被卸载，请重新检查"));
  EXPECT_FALSE(mirror->requests_for("/latest/manifest").empty());
  EXPECT_TRUE(package_gets().empty());
}

TEST_F(InstallCommand, ASelfUpdateRefusesBothCommandsBeforeAnyEvent) {
  wrenlow_test::publish(*mirror, Releases::get().newer());
  harness.tasks.SELF_UPDATE_ACTIVE = true;
  auto install = call("install_codex_app", {{"requestId", "r"}});
  auto update = call("update_codex_app",
                     {{"requestId", ""}, {"expectedFromBuild", 1}, {"expectedToBuild", 2}, {"expectedPath", "p"}});
  EXPECT_EQ(install.json, quoted_json("Wrenlow 正在更新，请完成后再操作 ChatGPT"));
  EXPECT_EQ(update.json, quoted_json("Wrenlow 正在更新，请完成后再操作 ChatGPT"));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(mirror->requests().empty());
  EXPECT_EQ(harness.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u);
}

TEST_F(InstallCommand, OpenCodexDownloadAlwaysRefuses) {
  auto a = call("open_codex_download", {{"arch", "x64"}});
  EXPECT_EQ(a.json, quoted_json("请在 Wrenlow 中使用一键安装 ChatGPT"));
}

}  // namespace
}  // namespace wrenlow::chatgpt
