// Watching a freshly started app until its main window is up, against the fake app.
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "fakes/chatgpt_app/fake_app_tree.h"
#include "fakes/child/child_test_support.h"
#include "packages/process.h"

namespace wrenlow::packages {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

Command app_command(const fake_chatgpt_app::Tree& tree) {
  Command command;
  command.program = path_to_utf8(tree.exe());
  return command;
}

MainWindowTiming short_give_up() { return MainWindowTiming{1500ms, 20ms}; }

int launched_pid(const fake_chatgpt_app::Tree& tree) {
  auto launches = tree.wait_for_launches(1);
  return launches.empty() ? 0 : launches[0]["pid"].get<int>();
}

TEST(MainWindowWait, AFailureDialogEndsTheAppWithItsText) {
  fake_chatgpt_app::Tree tree;
  tree.install(
      {{"windows", json::array({json{{"class", "#32770"},
                                     {"children", json::array({json{{"text", "Codex"}},
                                                               json{{"text", "Codex failed to start"}}})}}})}});
  auto wait = wait_for_main_window(app_command(tree), 3s, true, tree.windows(), short_give_up());
  ASSERT_FALSE(wait.ok());
  EXPECT_EQ(display_process_run_error(wait.error()), "wait failed: Codex startup dialog: Codex Codex failed to start");
  EXPECT_TRUE(fake_child::survivors({launched_pid(tree)}).empty());
}

TEST(MainWindowWait, AnAppThatEndsEarlyAnswersItsExitCode) {
  fake_chatgpt_app::Tree tree;
  tree.install({{"exit_after_ms", 100}, {"exit_code", 3}});
  auto wait = wait_for_main_window(app_command(tree), 3s, false, tree.windows(), short_give_up());
  ASSERT_TRUE(wait.ok());
  EXPECT_EQ(wait->kind, MainWindowWait::Kind::Exited);
  EXPECT_EQ(wait->status, platform::ExitStatus::exited(3));
}

TEST(MainWindowWait, AWindowThatAppearsLateIsAwaited) {
  fake_chatgpt_app::Tree tree;
  tree.install({{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}, {"delay_ms", 700}}})}});
  const auto start = std::chrono::steady_clock::now();
  auto wait = wait_for_main_window(app_command(tree), 200ms, true, tree.windows(), short_give_up());
  ASSERT_TRUE(wait.ok()) << display_process_run_error(wait.error());
  EXPECT_EQ(wait->kind, MainWindowWait::Kind::Running);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
  EXPECT_TRUE(fake_child::alive(wait->child.id()));
  wait->child.kill_tree();
}

TEST(MainWindowWait, AMainWindowShownAtOnceStillWaitsOutTheSettle) {
  fake_chatgpt_app::Tree tree;
  tree.install({{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}}})}});
  const auto start = std::chrono::steady_clock::now();
  auto wait = wait_for_main_window(app_command(tree), 600ms, true, tree.windows(), short_give_up());
  ASSERT_TRUE(wait.ok()) << display_process_run_error(wait.error());
  EXPECT_EQ(wait->kind, MainWindowWait::Kind::Running);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  wait->child.kill_tree();
}

TEST(MainWindowWait, WithoutTheRequirementStayingUpForTheSettleIsEnough) {
  fake_chatgpt_app::Tree tree;
  tree.install(json::object());
  const auto start = std::chrono::steady_clock::now();
  auto wait = wait_for_main_window(app_command(tree), 300ms, false, tree.windows(), short_give_up());
  ASSERT_TRUE(wait.ok());
  EXPECT_EQ(wait->kind, MainWindowWait::Kind::Running);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  wait->child.kill_tree();
}

TEST(MainWindowWait, NoMainWindowByTheGiveUpTimeEndsTheApp) {
  fake_chatgpt_app::Tree tree;
  // A hidden main window does not count.
  tree.install({{"windows", json::array({json{{"class", "Chrome_WidgetWin_1"}, {"visible", false}}})}});
  // A settle beyond the give-up time changes nothing: the wait ends at the give-up time.
  auto wait = wait_for_main_window(app_command(tree), 60s, true, tree.windows(), short_give_up());
  ASSERT_FALSE(wait.ok());
  EXPECT_EQ(display_process_run_error(wait.error()),
            "wait failed: Codex did not open its main window within 30 seconds");
  EXPECT_TRUE(fake_child::survivors({launched_pid(tree)}).empty());
}

TEST(MainWindowWait, AMissingProgramFailsToSpawn) {
  Command command;
  command.program = "/nonexistent/ChatGPT.exe";
  auto wait = wait_for_main_window(command, 1s, false, {}, short_give_up());
  ASSERT_FALSE(wait.ok());
  EXPECT_EQ(wait.error().kind, ProcessRunError::Kind::SpawnFailed);
}

}  // namespace
}  // namespace wrenlow::packages
