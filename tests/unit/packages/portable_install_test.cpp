// The portable install from packages built with libzip: what is on disk after a failure at each
// step (the previous copy back in place, or the rollback's own failure), the staging rules, the
// install lock, the clean-up of what earlier runs left, and the rename retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "base/path_text.h"
#include "fakes/portable_fs/fake_portable_fs.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/private_access.h"
#include "support/temp_folder.h"
#ifdef _WIN32
#include "unit/platform/windows_helper_path.h"
#endif
#include "packages/diagnostics.h"
#include "packages/portable_install.h"
#include "packages/portable_launch_files.h"
#include "zip_builder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ZipMember;

std::string manifest(const std::string& executable) {
  return R"(<Package><Identity Name="DideRI.Vivid" Publisher="p" Version="26.1.2.0" ProcessorArchitecture="x64"/>)"
         R"(<Applications><Application Id="App" Executable=")" +
         executable + R"("/></Applications></Package>)";
}

// The names in a folder, sorted.
std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> all;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    all.insert(it->path().filename().string());
  return all;
}

class PortableInstallTest : public ::testing::Test {
 public:
  fs::path parent() const { return temp_ / "Programs"; }
  fs::path install() const { return parent() / "ChatGPT"; }
  fs::path staging_root() const { return parent() / ".wrenlow-staging"; }
  // The install's own folders are named by its fresh install ID: the staging folder in the
  // staging root, and the rollback beside the install (or, once gone, where a rename put it).
  fs::path staging() const { return first_named(staging_root(), "portable-").value_or(staging_root() / "portable-"); }
  fs::path rollback() const {
    if (auto found = first_named(parent(), "Codex.rollback-")) return *found;
    for (auto it = fs_.renames.rbegin(); it != fs_.renames.rend(); ++it) {
      if (is_rollback(it->second)) return it->second;
    }
    return {};
  }
  bool is_rollback(const fs::path& path) const {
    return path.parent_path() == parent() && path.filename().string().starts_with("Codex.rollback-");
  }
  fs::path package() const { return temp_ / "app.msix"; }

  void make_package(const std::vector<ZipMember>& members) const { testing::write_zip(package(), members); }
  void make_good_package() const {
    make_package({{"AppxManifest.xml", manifest("app\\ChatGPT.exe")},
                  {"app/ChatGPT.exe", "new exe"},
                  {"app/resources/new.txt", "new"},
                  {"Assets/logo.png", "logo"}});
  }
  void make_previous_install() const {
    fs::create_directories(install());
    std::ofstream(install() / "ChatGPT.exe") << "old exe";
    std::ofstream(install() / "old.txt") << "old";
  }
  bool previous_in_place() const {
    return wrenlow::testing::read_text(install() / "old.txt") == "old" && !fs::exists(install() / "new.txt");
  }

  // No real waits; renames and removals go through `on_rename` / `on_remove` when set, else to
  // the system.
  PortableFsOps ops() { return fs_.ops(); }

  wrenlow::testing::TempFolder temp_;
  wrenlow_test::FakePortableFs fs_;
  std::vector<std::chrono::milliseconds>& slept_ = fs_.slept;
  std::function<std::optional<std::error_code>(const fs::path&, const fs::path&)>& on_rename = fs_.on_rename;
  std::function<void(const fs::path&, const fs::path&)>& after_rename = fs_.after_rename;
  std::function<std::optional<std::error_code>(const fs::path&)>& on_remove = fs_.on_remove;

 private:
  static std::optional<fs::path> first_named(const fs::path& folder, std::string_view prefix) {
    for (const std::string& name : names(folder)) {
      if (name.starts_with(prefix)) return folder / name;
    }
    return std::nullopt;
  }
};

std::error_code os(int code) { return std::error_code(code, std::system_category()); }
std::string os_text(int code) { return os(code).message() + " (os error " + std::to_string(code) + ")"; }

TEST_F(PortableInstallTest, AFirstInstallPutsTheAppFolderInPlace) {
  make_good_package();
  auto report = install_portable(package(), install(), ops());
  ASSERT_TRUE(report.ok()) << display_package_error(report.error());
  EXPECT_TRUE(report->installed);
  EXPECT_EQ(report->message, "Portable Codex install completed.");
  EXPECT_EQ(report->install_path, install().string());
  EXPECT_EQ(report->version, "26.1.2.0");  // no app.asar: the package's own version
  EXPECT_EQ(report->entry_executable, (install() / "ChatGPT.exe").string());
  EXPECT_TRUE(report->warnings.empty());
  EXPECT_EQ(report->rollback_backup, std::nullopt);
  // The app folder's content, not the package root, plus the manifest and the launcher files.
  EXPECT_EQ(names(install()), (std::set<std::string>{"AppxManifest.xml", "ChatGPT.exe", "LaunchCodex.exe",
                                                     "codex-portable-launcher.txt", "resources"}));
  EXPECT_EQ(wrenlow::testing::read_text(install() / "AppxManifest.xml"), manifest("app\\ChatGPT.exe"));
  EXPECT_EQ(wrenlow::testing::read_text(install() / "LaunchCodex.exe"), std::string(portable_launcher_bytes()));
  EXPECT_EQ(names(parent()), (std::set<std::string>{".wrenlow-staging", "ChatGPT"}));
  EXPECT_EQ(names(staging_root()), (std::set<std::string>{"install.lock"}));
}

// The manifest written beside the copied files has their access: what any new file there gets
// (under this umask, no read for others), not an owner-only one nor one of its own.
TEST_F(PortableInstallTest, TheManifestHasTheAccessOfTheCopiedFiles) {
  const wrenlow_test::ScopedUmask umask(027);
  make_good_package();
  auto report = install_portable(package(), install(), ops());
  ASSERT_TRUE(report.ok()) << display_package_error(report.error());
  const std::string copied = wrenlow_test::access_text(install() / "resources" / "new.txt");
  ASSERT_FALSE(copied.empty());
  EXPECT_EQ(wrenlow_test::access_text(install() / "AppxManifest.xml"), copied);
  EXPECT_FALSE(wrenlow_test::has_private_access(install() / "AppxManifest.xml"));
}

#ifndef _WIN32
// Package members carry no run permission; the copy's programs must start all the same, the app
// and the Codex CLI beside it, whatever the letter case of their names, and nothing else.
TEST_F(PortableInstallTest, TheCopysProgramsMayBeRun) {
  make_package({{"AppxManifest.xml", manifest("app\\ChatGPT.exe")},
                {"app/ChatGPT.exe", "exe"},
                {"app/resources/Codex.EXE", "codex"},
                {"app/resources/notes.txt", "notes"}});
  auto report = install_portable(package(), install(), ops());
  ASSERT_TRUE(report.ok()) << display_package_error(report.error());
  const auto runs = [](const fs::path& file) {
    const fs::perms p = fs::status(file).permissions();
    return (p & fs::perms::owner_exec) != fs::perms::none && (p & fs::perms::others_exec) != fs::perms::none;
  };
  EXPECT_TRUE(runs(install() / "ChatGPT.exe"));
  EXPECT_TRUE(runs(install() / "resources" / "Codex.EXE"));
  EXPECT_FALSE(runs(install() / "resources" / "notes.txt"));
}
#endif

TEST_F(PortableInstallTest, AnUpdateReplacesThePreviousCopyAndRemovesItsBackup) {
  make_previous_install();
  make_good_package();
  auto report = install_portable(package(), install(), ops());
  ASSERT_TRUE(report.ok()) << display_package_error(report.error());
  EXPECT_EQ(wrenlow::testing::read_text(install() / "ChatGPT.exe"), "new exe");
  EXPECT_FALSE(fs::exists(install() / "old.txt"));
  EXPECT_EQ(names(parent()), (std::set<std::string>{".wrenlow-staging", "ChatGPT"}));
}

#ifdef _WIN32
// Another program still has the current install open (its working folder, a scanner's look): the
// system refuses to move it aside for as long as it does. The refusal comes from the real rename,
// and the retry gets past it once the holder lets go, at the first wait.
TEST_F(PortableInstallTest, AnInstallThatAnotherProgramHoldsOpenIsMovedOnceItLetsGo) {
  make_previous_install();
  make_good_package();
  platform::ChildCommand hold;
  hold.program = wrenlow::testing::windows_helper();
  hold.args = {"hold-open", path_to_utf8(install())};
  hold.stdin_mode = platform::StdinMode::Pipe;
  hold.stdout_mode = platform::OutputMode::Pipe;
  auto holder = platform::spawn_child(hold);
  ASSERT_TRUE(holder.ok()) << holder.error();
  std::string said;
  for (auto give_up = std::chrono::steady_clock::now() + 10s;
       said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up;) {
    ASSERT_TRUE(holder->drain_for(20ms).ok());
    said += holder->take_stdout();
  }
  ASSERT_EQ(said, "held\n");

  PortableFsOps o = ops();
  o.rename = nullptr;  // the system's rename, with the system's refusal
  o.sleep = [&](std::chrono::milliseconds d) {
    if (slept_.empty()) {
      holder->close_stdin();
      auto ended = holder->wait();
      EXPECT_TRUE(ended.ok() && *ended == platform::ExitStatus::exited(0));
    }
    slept_.push_back(d);
  };
  std::vector<std::string> events;
  auto previous =
      set_diagnostic_sink([&](DiagnosticLevel, std::string_view, std::string_view text) { events.emplace_back(text); });
  auto report = install_portable(package(), install(), o);
  set_diagnostic_sink(previous);
  ASSERT_TRUE(report.ok()) << display_package_error(report.error());
  EXPECT_EQ(slept_, (std::vector<std::chrono::milliseconds>{50ms}));
  EXPECT_EQ(wrenlow::testing::read_text(install() / "ChatGPT.exe"), "new exe");
  EXPECT_FALSE(fs::exists(rollback()));
  // A sharing violation (32) for a folder held open; Windows refuses a folder with an open file
  // inside with access denied (5), which Wine allows.
  const auto blocked = std::find_if(events.begin(), events.end(), [](const std::string& e) {
    return e.starts_with(
        "portable filesystem operation temporarily blocked operation=move current install to "
        "rollback attempt=1 raw_os_error=32 ");
  });
  EXPECT_NE(blocked, events.end());
}
#endif

// Without a declaration the whole package is searched: ChatGPT.exe first, in any letter case and
// wherever it lies, and only then Codex.exe; the folder that holds it becomes the install.
TEST_F(PortableInstallTest, WithoutADeclarationChatGptWinsWhereverItLies) {
  const std::string undeclared =
      R"(<Package><Identity Name="DideRI.Vivid" Publisher="p" Version="1.0.0.0" ProcessorArchitecture="x64"/>)"
      R"(</Package>)";
  struct Case {
    const char* name;
    std::vector<ZipMember> members;
    std::set<std::string> installed;
  };
  const std::vector<Case> cases = {
      {"ChatGPT.exe deep down beats Codex.exe",
       {{"a/Codex.exe", "codex"}, {"z/deep/ChatGPT.exe", "chatgpt"}, {"z/deep/x.txt", "x"}},
       {"ChatGPT.exe", "x.txt"}},
      // The root's own Codex.exe is seen before the subfolder is entered; only a match of the
      // first name, whatever its letter case, keeps it from being chosen.
      {"chatgpt.EXE matches",
       {{"Codex.exe", "root codex"}, {"z/chatgpt.EXE", "chatgpt"}, {"z/Codex.exe", "codex"}},
       {"chatgpt.EXE", "Codex.exe"}},
      {"Codex.exe when there is no ChatGPT.exe",
       {{"app/Codex.exe", "codex"}, {"app/y.txt", "y"}},
       {"Codex.exe", "y.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(parent());
    std::vector<ZipMember> members = c.members;
    members.push_back({"AppxManifest.xml", undeclared});
    make_package(members);
    auto report = install_portable(package(), install(), ops());
    ASSERT_TRUE(report.ok()) << display_package_error(report.error());
    std::set<std::string> expected = c.installed;
    expected.insert({"AppxManifest.xml", "LaunchCodex.exe", "codex-portable-launcher.txt"});
    EXPECT_EQ(names(install()), expected);
  }
}

// What each failure leaves: the install folder, the staging folder and the rollback folder.
TEST_F(PortableInstallTest, AFailureAtEachStepLeavesThePreviousStateAndTheNextRunCleansUp) {
  struct Case {
    const char* name;
    bool previous;
    std::function<void(PortableInstallTest&)> arrange;
    std::string error;  // display text
    enum class Install { Previous, Absent, NewInPlace } install;
    bool staging_stays;
    bool rollback_stays;
  };
  const auto exe_gone_after_swap = [](PortableInstallTest& t) {
    t.after_rename = [&t](const fs::path& from, const fs::path&) {
      if (from.filename() == "payload") fs::remove(t.install() / "ChatGPT.exe");
    };
  };
  const std::string no_exe =
      "install error: portable health check failed: no app entry executable (ChatGPT.exe / Codex.exe) in ";
  const std::vector<Case> cases = {
      {"package unreadable", true, [](PortableInstallTest& t) { std::ofstream(t.package()) << "not a zip"; }, "",
       Case::Install::Previous, true, false},
      {"declared executable missing", true,
       [](PortableInstallTest& t) {
         t.make_package({{"AppxManifest.xml", manifest("app\\ChatGPT.exe")}, {"app/Other.exe", "x"}});
       },
       "failed to parse MSIX manifest: MSIX manifest declares entry executable 'app\\ChatGPT.exe' but it is missing "
       "from the "
       "payload",
       Case::Install::Previous, true, false},
      // The climb would land on a file that exists: the staging folder's own extracted copy.
      {"declaration climbs out", false,
       [](PortableInstallTest& t) {
         t.make_package({{"AppxManifest.xml", manifest("..\\extracted\\app\\ChatGPT.exe")}, {"app/ChatGPT.exe", "x"}});
       },
       "failed to parse MSIX manifest: MSIX manifest declares entry executable '..\\extracted\\app\\ChatGPT.exe' "
       "but it is missing from the payload",
       Case::Install::Absent, true, false},
      {"manifest cannot be written", true,
       [](PortableInstallTest& t) {
         t.make_package({{"AppxManifest.xml", manifest("app\\ChatGPT.exe")},
                         {"app/ChatGPT.exe", "x"},
                         {"app/AppxManifest.xml/inner.txt", "a folder in the way"}});
       },
  // The C runtime's errno, named as an errno (the Win32 code 13 would be "The data is invalid").
#ifdef _WIN32
       "io error: write portable AppxManifest.xml: Permission denied (os error 13)",
#else
       "io error: write portable AppxManifest.xml: Is a directory (os error 21)",
#endif
       Case::Install::Previous, true, false},
      {"current install cannot move aside", true,
       [](PortableInstallTest& t) {
         t.make_good_package();
         t.on_rename = [&t](const fs::path&, const fs::path& to) -> std::optional<std::error_code> {
           if (t.is_rollback(to)) return os(2);
           return std::nullopt;
         };
       },
       "io error: move current install to rollback: " + os_text(2), Case::Install::Previous, true, false},
      {"payload cannot move in", true,
       [](PortableInstallTest& t) {
         t.make_good_package();
         t.on_rename = [](const fs::path& from, const fs::path&) -> std::optional<std::error_code> {
           if (from.filename() == "payload") return os(2);
           return std::nullopt;
         };
       },
       "install error: io error: install portable payload: " + os_text(2) + "; previous install was restored",
       Case::Install::Previous, true, false},
      {"payload cannot move in, first install", false,
       [](PortableInstallTest& t) {
         t.make_good_package();
         t.on_rename = [](const fs::path& from, const fs::path&) -> std::optional<std::error_code> {
           if (from.filename() == "payload") return os(2);
           return std::nullopt;
         };
       },
       "install error: io error: install portable payload: " + os_text(2) +
           "; new install was removed and the absent state was restored",
       Case::Install::Absent, true, false},
      {"new install fails its check", true,
       [&](PortableInstallTest& t) {
         t.make_good_package();
         exe_gone_after_swap(t);
       },
       "install error: " + no_exe + "{install}; previous install was restored", Case::Install::Previous, false, false},
      {"new install fails its check, first install", false,
       [&](PortableInstallTest& t) {
         t.make_good_package();
         exe_gone_after_swap(t);
       },
       "install error: " + no_exe + "{install}; new install was removed and the absent state was restored",
       Case::Install::Absent, false, false},
      {"backup vanished before the rollback", true,
       [&](PortableInstallTest& t) {
         t.make_good_package();
         t.after_rename = [&t](const fs::path& from, const fs::path&) {
           if (from.filename() != "payload") return;
           fs::remove(t.install() / "ChatGPT.exe");
           fs::remove_all(t.rollback());
         };
       },
       "install error: " + no_exe +
           "{install}; rollback failed: install error: portable rollback backup is missing: {rollback}",
       Case::Install::NewInPlace, false, false},
      {"failed install cannot be removed", true,
       [&](PortableInstallTest& t) {
         t.make_good_package();
         exe_gone_after_swap(t);
         t.on_remove = [&t](const fs::path& folder) -> std::optional<std::error_code> {
           if (folder == t.install()) return os(16);
           return std::nullopt;
         };
       },
       "install error: " + no_exe +
           "{install}; rollback failed: io error: remove failed portable install: " + os_text(16),
       Case::Install::NewInPlace, false, true},
      {"backup cannot move back", true,
       [&](PortableInstallTest& t) {
         t.make_good_package();
         exe_gone_after_swap(t);
         t.on_rename = [&t](const fs::path& from, const fs::path&) -> std::optional<std::error_code> {
           if (from == t.rollback()) return os(2);
           return std::nullopt;
         };
       },
       "install error: " + no_exe +
           "{install}; rollback failed: io error: restore portable rollback backup: " + os_text(2),
       Case::Install::Absent, false, true},
  };
  const auto fill = [&](std::string text) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{install}", install().string()}, {"{rollback}", rollback().string()}}) {
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(parent());
    on_rename = {};
    after_rename = {};
    on_remove = {};
    if (c.previous) make_previous_install();
    c.arrange(*this);

    auto failed = install_portable(package(), install(), ops());
    ASSERT_FALSE(failed.ok());
    const std::string shown = display_package_error(failed.error());
    if (!c.error.empty()) {
      EXPECT_EQ(shown, fill(c.error));
    }
    switch (c.install) {
      case Case::Install::Previous:
        EXPECT_TRUE(previous_in_place());
        break;
      case Case::Install::Absent:
        EXPECT_FALSE(fs::exists(install()));
        break;
      case Case::Install::NewInPlace:
        EXPECT_TRUE(fs::exists(install() / "LaunchCodex.exe"));
        break;
    }
    EXPECT_EQ(fs::exists(staging()), c.staging_stays);
    EXPECT_EQ(fs::exists(rollback()), c.rollback_stays);
    EXPECT_TRUE(fs::exists(staging_root()));

    // The next run, with nothing in the way, leaves one copy: the new one.
    on_rename = {};
    after_rename = {};
    on_remove = {};
    make_good_package();
    auto next = install_portable(package(), install(), ops());
    ASSERT_TRUE(next.ok()) << display_package_error(next.error());
    EXPECT_EQ(wrenlow::testing::read_text(install() / "ChatGPT.exe"), "new exe");
    EXPECT_EQ(names(parent()), (std::set<std::string>{".wrenlow-staging", "ChatGPT"}));
    EXPECT_EQ(names(staging_root()), (std::set<std::string>{"install.lock"}));
  }
}

TEST_F(PortableInstallTest, ABackupThatCannotBeRemovedIsAWarning) {
  make_previous_install();
  make_good_package();
  on_remove = [this](const fs::path& folder) -> std::optional<std::error_code> {
    if (folder == rollback()) return os(32);
    return std::nullopt;
  };
  auto report = install_portable(package(), install(), ops());
  ASSERT_TRUE(report.ok()) << display_package_error(report.error());
  EXPECT_TRUE(report->installed);
  EXPECT_EQ(report->warnings,
            std::vector<std::string>{"Portable rollback backup could not be removed after successful install: " +
                                     os_text(32)});
  EXPECT_EQ(report->rollback_backup, rollback().string());
  EXPECT_EQ(wrenlow::testing::read_text(rollback() / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(PortableInstallTest, ASecondInstallIsRefusedWhileOneRuns) {
  make_previous_install();
  make_good_package();
  fs::create_directories(staging_root());
  auto held = platform::try_lock_file(staging_root() / "install.lock");
  ASSERT_TRUE(held.ok());
  auto refused = install_portable(package(), install(), ops());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), PackageError::install("another portable install is running in " + parent().string()));
  EXPECT_TRUE(previous_in_place());
  held->release();
  EXPECT_TRUE(install_portable(package(), install(), ops()).ok());
}

TEST_F(PortableInstallTest, StagingRootInTheWayIsAnIoFailure) {
  make_good_package();
  fs::create_directories(parent());
  std::ofstream(staging_root()) << "a file";
  auto failed = install_portable(package(), install(), ops());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), PackageErrorKind::Io);
  EXPECT_EQ(failed.error().message().rfind("create portable staging: ", 0), 0u) << failed.error().message();
}

TEST_F(PortableInstallTest, ParentInTheWayIsAnIoFailure) {
  make_good_package();
  std::ofstream(parent()) << "a file";
  auto failed = install_portable(package(), install(), ops());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("create install parent: ", 0), 0u) << failed.error().message();
}

TEST_F(PortableInstallTest, RetriesOnlyWhatTheSystemRefusesForAMoment) {
  struct Case {
    const char* name;
    std::vector<int> errors;  // one per rename, then success
    bool succeeds;
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::vector<Case> cases = {
      {"sharing violation four times", {32, 32, 32, 32}, true, {50ms, 100ms, 200ms, 400ms}},
      {"lock violation once", {33}, true, {50ms}},
      {"not found", {2}, false, {}},
      {"access denied nine times",
       {5, 5, 5, 5, 5, 5, 5, 5, 5},
       false,
       {50ms, 100ms, 200ms, 400ms, 800ms, 1600ms, 2500ms, 5000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slept_.clear();
    std::size_t calls = 0;
    PortableFsOps o = ops();
    o.rename = [&](const fs::path&, const fs::path&) {
      ++calls;
      return calls <= c.errors.size() ? os(c.errors[calls - 1]) : std::error_code();
    };
    std::vector<std::string> events;
    auto previous = set_diagnostic_sink(
        [&](DiagnosticLevel, std::string_view, std::string_view text) { events.emplace_back(text); });
    auto moved = retry_portable_fs_operation("install portable payload", temp_ / "a", temp_ / "b", o);
    set_diagnostic_sink(previous);
    EXPECT_EQ(moved.ok(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(moved.error(), os(c.errors.back()));
    }
    EXPECT_EQ(slept_, c.waits);
    EXPECT_EQ(calls, c.succeeds ? c.errors.size() + 1 : c.errors.size());
    ASSERT_FALSE(events.empty());
    if (!c.waits.empty()) {
      EXPECT_EQ(events.front(),
                "portable filesystem operation temporarily blocked operation=install portable payload "
                "attempt=1 raw_os_error=" +
                    std::to_string(c.errors[0]) + " source_exists=false destination_exists=false source=" +
                    (temp_ / "a").string() + " destination=" + (temp_ / "b").string() +
                    " error=" + os_text(c.errors[0]) + "; retrying_in_ms=50");
      EXPECT_EQ(events.size(), c.waits.size() + 1);
    }
    if (c.succeeds) {
      EXPECT_EQ(events.back(),
                "portable filesystem operation succeeded after retry operation=install portable payload "
                "attempts=" +
                    std::to_string(calls) + " source=" + (temp_ / "a").string() +
                    " destination=" + (temp_ / "b").string());
    } else {
      EXPECT_EQ(
          events.back().rfind("portable filesystem operation failed operation=install portable payload attempts=" +
                                  std::to_string(calls) + " retryable=" + (c.errors.back() == 2 ? "false" : "true"),
                              0),
          0u)
          << events.back();
    }
  }
}

TEST_F(PortableInstallTest, StagingFoldersLeftByEarlierRunsAreRemoved) {
  fs::create_directories(staging_root() / "portable-11111111-2222-4333-8444-555555555555" / "payload");
  std::ofstream(staging_root() / "portable-11111111-2222-4333-8444-555555555555" / "payload" / "ChatGPT.exe") << "x";
  std::ofstream(staging_root() / "keep.txt") << "not ours";
  make_good_package();
  ASSERT_TRUE(install_portable(package(), install(), ops()).ok());
  EXPECT_EQ(names(staging_root()), (std::set<std::string>{"install.lock", "keep.txt"}));
}

}  // namespace
}  // namespace wrenlow::packages
