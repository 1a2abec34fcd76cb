// LaunchCodex as it was built, copied into temporary trees: how it finds the launch manager, what
// it asks of it in start and verify mode, and the direct start of the app when there is none.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/chatgpt_app/fake_app_tree.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUnavailable =
    "Codex could not start.\n\nWrenlow launch manager is unavailable. Repair the shortcut in Wrenlow.";
constexpr const char* kInvalidTarget =
    "Codex could not start.\n\nInvalid portable launch target. Reinstall with Wrenlow.";

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  wrenlow::testing::write_text(path, bytes);
}

// Six folders deep, so that managers can sit one to five folders above the copy.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    fs::create_directories(folder());
    fs::copy_file(WRENLOW_PORTABLE_LAUNCHER, folder() / "LaunchCodex.exe");
    fs::copy_file(fake_chatgpt_app::program(), folder() / "ChatGPT.exe");
    write(folder() / "fake-app.json", json{{"exit_after_ms", 0}}.dump());
    write(folder() / "codex-portable-launcher.txt", "ChatGPT.exe");
    write(folder() / "resources" / "codex.exe", "tool");
  }

  fs::path above(int levels) const {
    fs::path at = folder();
    for (int i = 0; i < levels; ++i) at = at.parent_path();
    return at;
  }
  fs::path folder() const { return temp_ / "a" / "b" / "c" / "d" / "e" / "ChatGPT"; }

  // A manager that records its folder and arguments and exits with `exit_code`.
  fs::path make_manager(const fs::path& path, int exit_code = 0, bool executable = true) const {
    // Written whole under another name and then renamed, so a reader never sees half of it.
    write(path,
          "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"$0.calls.part\"\nmv \"$0.calls.part\" \"$0.calls\"\nexit " +
              std::to_string(exit_code) + "\n");
    fs::remove(path.string() + ".calls");
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
    return path;
  }
  // What the manager was given: its folder, then its arguments; waits for a manager that was not
  // waited for.
  std::vector<std::string> manager_calls(const fs::path& manager) const {
    const fs::path calls = manager.string() + ".calls";
    for (auto give_up = std::chrono::steady_clock::now() + 5s;
         !fs::exists(calls) && std::chrono::steady_clock::now() < give_up;)
      std::this_thread::sleep_for(10ms);
    std::vector<std::string> lines;
    std::istringstream in(wrenlow::testing::read_text(calls));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<json> app_launches() const {
    const fs::path log = folder() / "launches.jsonl";
    for (auto give_up = std::chrono::steady_clock::now() + 5s;
         !fs::exists(log) && std::chrono::steady_clock::now() < give_up;)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(20ms);
    std::vector<json> all;
    std::istringstream in(wrenlow::testing::read_text(log));
    for (std::string line; std::getline(in, line);) all.push_back(json::parse(line));
    return all;
  }

  struct Run {
    int exit_code = -1;
    std::optional<std::string> dialog;  // the message box's text, when one was shown
  };
  // This system has no message box: the launcher writes it to standard error as one line,
  // "title: text", where the text may itself hold line feeds.
  Run run(std::vector<std::string> args, std::vector<wrenlow::platform::EnvChange> env = {}) const {
    wrenlow::platform::ChildCommand command;
    command.program = (folder() / "LaunchCodex.exe").string();
    command.args = std::move(args);
    command.env = {{"CODEX_CLI_PATH", std::nullopt}, {"CODEX_ELECTRON_USER_DATA_PATH", std::nullopt}};
    command.env.insert(command.env.end(), env.begin(), env.end());
    command.cwd = temp_.path();
    command.stdin_mode = wrenlow::platform::StdinMode::Null;
    command.stderr_mode = wrenlow::platform::OutputMode::Pipe;
    auto child = wrenlow::platform::spawn_child(command);
    EXPECT_TRUE(child.ok());
    if (!child.ok()) return {};
    auto status = child->wait();
    EXPECT_TRUE(status.ok());
    Run result;
    result.exit_code = status.ok() ? status->code : -1;
    // The wait ends with the launcher; what it wrote last may still be in the pipe.
    EXPECT_TRUE(child->drain_until(std::chrono::steady_clock::now() + 5s).ok());
    const std::string written = child->take_stderr();
    if (written.empty()) return result;
    const std::string title = "Codex portable launcher: ";
    EXPECT_TRUE(written.starts_with(title) && written.ends_with("\n")) << written;
    EXPECT_EQ(written.find(title, 1), std::string::npos) << "one dialog only: " << written;
    if (written.starts_with(title) && written.ends_with("\n"))
      result.dialog = written.substr(title.size(), written.size() - title.size() - 1);
    return result;
  }

  wrenlow::testing::TempFolder temp_;
};

TEST_F(LauncherTest, TheManagerFileNamesTheManager) {
  for (const char* name : {"Wrenlow.exe", "WREN-LOW.EXE"}) {
    SCOPED_TRACE(name);
    const fs::path manager = make_manager(temp_ / "program" / name);
    write(folder() / "wrenlow-launch-manager.txt", "  " + manager.string() + "\n");
    const Run started = run({});
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_EQ(started.dialog, std::nullopt);
    EXPECT_EQ(manager_calls(manager),
              (std::vector<std::string>{folder().string(), "--wrenlow-launch-portable-v1", folder().string()}));
  }
  EXPECT_FALSE(fs::exists(folder() / "launches.jsonl"));
}

TEST_F(LauncherTest, AnUnusableManagerFileIsNeverReplacedByTheSearch) {
  const fs::path nearby = make_manager(above(1) / "wren-low.exe");
  make_manager(temp_ / "program" / "other.exe");
  // A relative path is refused even where it names a manager from the launcher's working folder.
  const fs::path relative = make_manager(temp_ / "program" / "wren-low.exe");
  for (const std::string& named : {std::string("program/wren-low.exe"), (temp_ / "program" / "Wrenlow.exe").string(),
                                   (temp_ / "program" / "other.exe").string(), (temp_ / "program").string()}) {
    SCOPED_TRACE(named);
    write(folder() / "wrenlow-launch-manager.txt", named);
    const Run refused = run({});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.dialog, kUnavailable);
  }
  EXPECT_FALSE(fs::exists(nearby.string() + ".calls"));
  EXPECT_FALSE(fs::exists(relative.string() + ".calls"));
  EXPECT_FALSE(fs::exists(folder() / "launches.jsonl"));
}

TEST_F(LauncherTest, TheSearchLooksUpToFourFoldersAbove) {
  struct Case {
    int levels;
    const char* name;
    bool found;
  };
  for (const Case& c : {Case{1, "Wrenlow.exe", true}, Case{3, "wren-low.exe", true}, Case{4, "Wrenlow.exe", true},
                        Case{5, "wren-low.exe", false}, Case{2, "wrenlow.exe", false}}) {
    SCOPED_TRACE(std::to_string(c.levels) + " " + c.name);
    const fs::path manager = make_manager(above(c.levels) / c.name);
    fs::remove(folder() / "launches.jsonl");
    EXPECT_EQ(run({}).exit_code, 0);
    if (c.found) {
      EXPECT_EQ(manager_calls(manager),
                (std::vector<std::string>{folder().string(), "--wrenlow-launch-portable-v1", folder().string()}));
      EXPECT_FALSE(fs::exists(folder() / "launches.jsonl"));
    } else {
      EXPECT_EQ(app_launches().size(), 1u);  // the direct start
      EXPECT_FALSE(fs::exists(manager.string() + ".calls"));
    }
    fs::remove(manager);
    fs::remove(manager.string() + ".calls");
  }
  // Both names in one folder: wren-low.exe first.
  const fs::path first = make_manager(above(2) / "wren-low.exe");
  const fs::path second = make_manager(above(2) / "Wrenlow.exe");
  EXPECT_EQ(run({}).exit_code, 0);
  EXPECT_EQ(manager_calls(first).size(), 3u);
  EXPECT_FALSE(fs::exists(second.string() + ".calls"));
}

TEST_F(LauncherTest, VerifyModeWaitsForTheManagersVerdict) {
  struct Case {
    int manager_exit;
    int exit_code;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 1}}) {
    SCOPED_TRACE(c.manager_exit);
    const fs::path manager = make_manager(above(1) / "wren-low.exe", c.manager_exit);
    const Run verified = run({"--wrenlow-verify-localization"});
    EXPECT_EQ(verified.exit_code, c.exit_code);
    EXPECT_EQ(verified.dialog, std::nullopt);  // never a message box in verify mode
    // Waited for: its record is complete when the launcher ends.
    std::vector<std::string> lines;
    std::istringstream in(wrenlow::testing::read_text(manager.string() + ".calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{folder().string(), "--wrenlow-verify-portable-v1", folder().string()}));
  }
  // Only as the first argument.
  const fs::path manager = make_manager(above(1) / "wren-low.exe", 2);
  EXPECT_EQ(run({"x", "--wrenlow-verify-localization"}).exit_code, 0);
  const auto calls = manager_calls(manager);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "--wrenlow-launch-portable-v1");
}

TEST_F(LauncherTest, AManagerThatCannotStartIsAFailure) {
  const fs::path manager = make_manager(temp_ / "program" / "Wrenlow.exe", 0, false);
  write(folder() / "wrenlow-launch-manager.txt", manager.string());
  const Run failed = run({});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.dialog, "Codex could not start.\n\nPermission denied (os error 13)");
  const Run verify = run({"--wrenlow-verify-localization"});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.dialog, std::nullopt);
}

TEST_F(LauncherTest, WithoutAManagerTheAppStartsInThePortableEnvironment) {
  const Run started = run({"--first", "two words"}, {{"CODEX_ELECTRON_USER_DATA_PATH", std::string("/data/profile")},
                                                     {"CODEX_WINDOWS_REGISTERED_CORE", std::string("1")},
                                                     {"CODEX_SPARKLE_ENABLED", std::string("true")}});
  EXPECT_EQ(started.exit_code, 0);
  EXPECT_EQ(started.dialog, std::nullopt);
  const auto launches = app_launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"],
            json({(folder() / "ChatGPT.exe").string(), "--user-data-dir=/data/profile", "--first", "two words"}));
  const json& env = launches[0]["env"];
  EXPECT_EQ(env["CODEX_SPARKLE_ENABLED"], "false");
  EXPECT_EQ(env["CODEX_CLI_PATH"], (folder() / "resources/codex.exe").string());
  EXPECT_FALSE(env.contains("CODEX_WINDOWS_REGISTERED_CORE"));

  // Verify mode takes the same route and verifies nothing.
  fs::remove(folder() / "launches.jsonl");
  EXPECT_EQ(run({"--wrenlow-verify-localization"}).exit_code, 0);
  EXPECT_EQ(app_launches().size(), 1u);
}

TEST_F(LauncherTest, TheDirectStartNeedsAUsableTargetAndTheBundledTool) {
  fs::copy_file(folder() / "ChatGPT.exe", folder() / "CHATGPT.EXE");
  for (const char* target :
       {"app\\ChatGPT.exe", "app/ChatGPT.exe", "launchcodex.exe", "ChatGPT", "", "..", "C:x.exe"}) {
    SCOPED_TRACE(target);
    write(folder() / "codex-portable-launcher.txt", target);
    const Run refused = run({});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.dialog, kInvalidTarget);
  }
  write(folder() / "codex-portable-launcher.txt", " CHATGPT.EXE\n");
  EXPECT_EQ(run({}).exit_code, 0);
  EXPECT_EQ(app_launches().size(), 1u);

  fs::remove_all(folder() / "resources");
  const Run no_tool = run({});
  EXPECT_EQ(no_tool.exit_code, 1);
  EXPECT_EQ(no_tool.dialog,
            "Codex could not start.\n\nPortable Codex is missing its bundled CLI (resources/codex.exe). Reinstall it "
            "with Wrenlow.");
  EXPECT_EQ(run({}, {{"CODEX_CLI_PATH", std::string("/somewhere/codex")}}).exit_code, 0);

  write(folder() / "codex-portable-launcher.txt", "Missing.exe");
  const Run missing = run({}, {{"CODEX_CLI_PATH", std::string("/somewhere/codex")}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.dialog, "Codex could not start.\n\nNo such file or directory (os error 2)");

  fs::remove(folder() / "codex-portable-launcher.txt");
  const Run unreadable = run({});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.dialog, "Codex could not start.\n\nNo such file or directory (os error 2)");
}

}  // namespace
