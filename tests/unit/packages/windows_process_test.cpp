// The app's processes and windows against the fake app: the path rule, finding, shutting down
// (obeyed, ignored, respawned), the window rules and the start-up window test.
#include "packages/windows_process.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/path_text.h"
#include "fakes/chatgpt_app/fake_app_tree.h"
#include "fakes/child/child_test_support.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace wrenlow::packages {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct PathCase {
  const char* path;
  const char* root;
  bool under;
};

TEST(PathRule, CaseSeparatorsPrefixesAndFolderBoundaries) {
  // None of these exist, so each is compared by its own text.
  const PathCase cases[] = {
      {"C:\\Apps\\ChatGPT\\ChatGPT.exe", "C:\\Apps\\ChatGPT", true},
      {"C:\\Apps\\ChatGPT\\resources\\x.exe", "C:\\Apps\\ChatGPT", true},
      {"C:\\Apps\\ChatGPT2\\ChatGPT.exe", "C:\\Apps\\ChatGPT", false},
      {"C:\\Apps\\ChatGPT", "C:\\Apps\\ChatGPT", true},
      {"c:\\apps\\chatgpt\\chatgpt.exe", "C:\\APPS\\ChatGPT", true},
      {"C:/Apps/ChatGPT/ChatGPT.exe", "C:\\Apps\\ChatGPT", true},
      {"\\\\?\\C:\\Apps\\ChatGPT\\ChatGPT.exe", "C:\\Apps\\ChatGPT\\\\", true},
      {"\\\\?\\UNC\\server\\share\\ChatGPT\\ChatGPT.exe", "\\\\server\\share\\ChatGPT", true},
      {"\\\\server\\share\\ChatGPT\\a.exe", "\\\\?\\unc\\SERVER\\share\\chatgpt", true},
      {"C:\\Apps\\ChatGPTX.exe", "C:\\Apps\\ChatGPT", false},
      {"C:\\Apps", "C:\\Apps\\ChatGPT", false},
      // Full Unicode lower-casing, not only ASCII.
      {"C:\\ÄPPS\\ΣΟΦΊΑ\\ChatGPT.exe", "c:\\äpps\\σοφία", true},
      // A root that normalises to nothing matches nothing, not even itself.
      {"\\\\\\", "\\\\\\", false},
      {"C:\\Apps\\ChatGPT\\a.exe", "\\\\", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_under(c.path, c.root), c.under) << c.path << " under " << c.root;
  }
}

TEST(PathRule, ExistingPathsAreResolvedThroughLinks) {
  fake_chatgpt_app::Tree tree;
  tree.install(json::object());
  std::filesystem::create_symlink(tree.root(), tree.base() / "link");
  EXPECT_TRUE(path_is_under(path_to_utf8(tree.base() / "link" / "ChatGPT.exe"), path_to_utf8(tree.root())));
  EXPECT_TRUE(path_is_under(path_to_utf8(tree.root()) + "/", path_to_utf8(tree.base() / "link")));
}

platform::Child start(const fake_chatgpt_app::Tree& tree, const std::string& exe = "ChatGPT.exe") {
  platform::ChildCommand command;
  command.program = path_to_utf8(tree.root() / exe);
  command.stdout_mode = platform::OutputMode::Discard;
  command.stderr_mode = platform::OutputMode::Discard;
  auto child = platform::spawn_child(command);
  EXPECT_TRUE(child.ok());
  tree.wait_for_launches(1);
  return std::move(*child);
}

TEST(FindProcesses, FindsTheAppUnderItsRootAndNeverThisProgram) {
  fake_chatgpt_app::Tree tree;
  tree.install(json::object());
  auto child = start(tree);
  auto found = find_processes_under(path_to_utf8(tree.root()));
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].pid, child.id().value);
  EXPECT_TRUE((*found)[0].can_terminate);
  EXPECT_TRUE(*is_app_running_under(path_to_utf8(tree.root())));
  // A sibling whose name only begins with the root's name holds nothing.
  EXPECT_TRUE(find_processes_under(path_to_utf8(tree.root()) + "2")->empty());

  // This program's own folder holds this program, which is never listed.
  std::string self;
  const auto table = platform::list_processes();
  ASSERT_TRUE(table.ok()) << table.error().text;
  for (const auto& e : *table)
    if (e.pid == platform::current_process_id() && e.path) self = path_to_utf8(e.path->parent_path());
  ASSERT_FALSE(self.empty());
  auto near_self = find_processes_under(self);
  ASSERT_TRUE(near_self.ok());
  for (const auto& p : *near_self) EXPECT_NE(p.pid, platform::current_process_id().value);
  child.kill_tree();
}

TEST(FindProcesses, AnUnreadableProcessTableNamesTheStepThatFailed) {
  using Step = platform::ProcessListError::Step;
  const struct {
    Step step;
    const char* text;
  } cases[] = {
      {Step::Snapshot, "create process snapshot: Access is denied. (os error 5)"},
      {Step::FirstEntry, "read first process snapshot entry: Access is denied. (os error 5)"},
      {Step::NextEntry, "read next process snapshot entry: Access is denied. (os error 5)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshot_failure_text({c.step, "Access is denied. (os error 5)"}), c.text);
  }
}

TEST(FindProcesses, AProgramRemovedWhileRunningIsStillFoundByItsPath) {
  fake_chatgpt_app::Tree tree;
  tree.install(json::object());
  auto child = start(tree);
  std::filesystem::remove(tree.exe());
  auto found = find_processes_under(path_to_utf8(tree.root()));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 1u);
  child.kill_tree();
}

ShutdownTiming fast_timing() {
  ShutdownTiming t;
  t.grace_unit = 300ms;
  t.force_wait = 3s;
  t.poll = 20ms;
  return t;
}

// Starts the fake with one main window and the given scenario keys, once its window is up.
platform::Child start_with_window(const fake_chatgpt_app::Tree& tree, json scenario) {
  scenario["windows"] = json::array({json{{"class", "Chrome_WidgetWin_1"}}});
  tree.install(scenario);
  auto child = start(tree);
  while (platform::list_top_level_windows(tree.windows()).empty()) std::this_thread::sleep_for(10ms);
  return child;
}

TEST(ShutDown, AnAppThatObeysTheCloseRequestEndsWithinTheGrace) {
  fake_chatgpt_app::Tree tree;
  // The request goes to every window of the process, hidden and owned ones too.
  json scenario = {{"obey_close", true},
                   {"windows", json::array({json{{"class", "Static"}, {"visible", false}, {"owner", 7}}})}};
  tree.install(scenario);
  auto child = start(tree);
  while (platform::list_top_level_windows(tree.windows()).empty()) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(shut_down_app_under(10, path_to_utf8(tree.root()), tree.windows(), fast_timing()).ok());
  EXPECT_NE(tree.requests().find("close "), std::string::npos);
  // It ended by itself with its own exit code, not by a kill.
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, platform::ExitStatus::exited(0));
}

TEST(ShutDown, AnAppThatIgnoresTheRequestIsKilledAfterTheGrace) {
  fake_chatgpt_app::Tree tree;
  auto child = start_with_window(tree, {{"obey_close", false}});
  ASSERT_TRUE(shut_down_app_under(1, path_to_utf8(tree.root()), tree.windows(), fast_timing()).ok());
  EXPECT_NE(tree.requests().find("close "), std::string::npos);
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->kind, platform::ExitStatus::Kind::Killed);
}

TEST(ShutDown, NoGraceAsksNoWindowAndKillsAtOnce) {
  fake_chatgpt_app::Tree tree;
  auto child = start_with_window(tree, json::object());
  ASSERT_TRUE(shut_down_app_under(0, path_to_utf8(tree.root()), tree.windows(), fast_timing()).ok());
  EXPECT_EQ(tree.requests(), "");
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->kind, platform::ExitStatus::Kind::Killed);
}

TEST(ShutDown, AnAppStartedAgainDuringTheShutdownIsReported) {
  fake_chatgpt_app::Tree tree;
  auto child = start_with_window(tree, {{"respawn", true}});
  auto result = shut_down_app_under(10, path_to_utf8(tree.root()), tree.windows(), fast_timing());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), PackageError::install("ChatGPT restarted during shutdown; no files were replaced"));
  auto launches = tree.wait_for_launches(2);
  ASSERT_EQ(launches.size(), 2u);
  // The copy it started is ended by a second shutdown, which then succeeds.
  ASSERT_TRUE(shut_down_app_under(0, path_to_utf8(tree.root()), tree.windows(), fast_timing()).ok());
  EXPECT_TRUE(fake_child::survivors({launches[1]["pid"].get<int>()}).empty());
}

// Only the launcher that started this program (and waits for it) is passed over; a launcher of the
// copy that anyone else started holds the copy's files like the app, and a shutdown ends it.
TEST(ShutDown, ALauncherOfTheCopyThatDidNotStartThisProgramCounts) {
  fake_chatgpt_app::Tree tree;
  tree.install(json::object(), "LaunchCodex.exe");
  auto child = start(tree, "LaunchCodex.exe");
  const std::string root = path_to_utf8(tree.root());
  auto found = find_processes_under(root);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].pid, child.id().value);
  EXPECT_TRUE(*is_app_running_under(root));
  ASSERT_TRUE(shut_down_app_under(0, root, tree.windows(), fast_timing()).ok());
  EXPECT_FALSE(*is_app_running_under(root));
}

TEST(ShutDown, NothingRunningUnderTheRootIsSuccess) {
  fake_chatgpt_app::Tree tree;
  EXPECT_TRUE(shut_down_app_under(5, path_to_utf8(tree.root()), tree.windows(), fast_timing()).ok());
  EXPECT_TRUE(shut_down_app_under(5, "\\\\", tree.windows(), fast_timing()).ok());
  EXPECT_FALSE(*is_app_running_under("\\\\"));
}

struct WindowCase {
  const char* name;
  const char* lines;  // after the pid line
  bool counts;
};

TEST(WindowRules, OnlyVisibleUnownedWindowsOfTheAppCount) {
  const WindowCase cases[] = {
      {"visible unowned", "class Chrome_WidgetWin_1\nvisible 1\nowner 0\n", true},
      {"hidden", "class Chrome_WidgetWin_1\nvisible 0\nowner 0\n", false},
      {"owned tool window", "class Chrome_WidgetWin_1\nvisible 1\nowner 77\n", false},
      {"any class counts", "class Other\nvisible 1\n", true},
      {"minimised still counts", "class Chrome_WidgetWin_1\nvisible 1\niconic 1\n", true},
  };
  fake_chatgpt_app::Tree tree;
  tree.install(json::object());
  auto child = start(tree);
  const auto pid = std::to_string(child.id().value);
  InstalledWindowsCodex install{path_to_utf8(tree.root()), "1.0", {}, "portable", {}, {}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(tree.registry());
    std::filesystem::create_directories(tree.registry());
    tree.write_window(500, "pid " + pid + "\n" + c.lines);
    // A visible window of a process elsewhere never counts.
    tree.write_window(400, "pid 1\nclass Chrome_WidgetWin_1\nvisible 1\n");
    EXPECT_EQ(*app_window_visible_under(tree.windows(), path_to_utf8(tree.root())), c.counts) << c.name;
    EXPECT_EQ(*focus_installed_app_window(tree.windows(), install), c.counts) << c.name;
    std::string expected;
    if (c.counts && std::string(c.lines).find("iconic 1") != std::string::npos) expected = "restore 500\n";
    if (c.counts) expected += "front 500\n";
    EXPECT_EQ(tree.requests(), expected) << c.name;
  }
  child.kill_tree();
}

struct StartupCase {
  const char* name;
  std::vector<std::string> windows;  // lines of each window of the launched process
  bool main_shown;
  std::optional<std::string> failure;
};

TEST(StartupWindow, MainWindowAndFailureDialogRules) {
  const StartupCase cases[] = {
      {"main window", {"class Chrome_WidgetWin_1\nvisible 1\n"}, true, std::nullopt},
      {"hidden main window", {"class Chrome_WidgetWin_1\nvisible 0\n"}, false, std::nullopt},
      {"failure dialog",
       {"class #32770\nvisible 1\nchild ChatGPT\nchild The app failed to start.\nchild OK\n"},
       false,
       "ChatGPT The app failed to start. OK"},
      {"capital F is another phrase", {"class #32770\nvisible 1\nchild Failed to start\n"}, false, std::nullopt},
      {"hung and empty children give nothing",
       {"class #32770\nvisible 1\nhung\nchild \nchild failed to start: x\n"},
       false,
       "failed to start: x"},
      {"hidden dialog", {"class #32770\nvisible 0\nchild failed to start\n"}, false, std::nullopt},
      {"dialog beside the main window",
       {"class Chrome_WidgetWin_1\nvisible 1\n", "class #32770\nvisible 1\nchild failed to start\n"},
       true,
       "failed to start"},
      {"other class", {"class Static\nvisible 1\nchild failed to start\n"}, false, std::nullopt},
  };
  fake_chatgpt_app::Tree tree;
  for (const auto& c : cases) {
    std::filesystem::remove_all(tree.registry());
    std::filesystem::create_directories(tree.registry());
    std::uint64_t id = 10;
    for (const auto& w : c.windows) tree.write_window(id++, "pid 4242\n" + w);
    tree.write_window(99, "pid 4243\nclass #32770\nvisible 1\nchild failed to start elsewhere\n");
    StartupWindowProbe probe{4242, false, std::nullopt};
    find_startup_windows(tree.windows(), probe);
    EXPECT_EQ(probe.main_window_shown, c.main_shown) << c.name;
    EXPECT_EQ(probe.failure_text, c.failure) << c.name;
  }
}

}  // namespace
}  // namespace wrenlow::packages
