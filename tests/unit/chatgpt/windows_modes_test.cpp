// The program's worker modes and the portable launcher as built, on a Chinese user's machine: the
// portable copy lies in a folder named with Chinese characters and a space, inside a profile that
// is named so as well. The launcher hands the copy's folder to the program on its command line,
// the program's portable launch mode starts the app from there, and its verify mode finds the copy
// healthy; the other modes keep their exit codes and print nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "packages/windows_process.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace wrenlow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class WindowsModesTest : public ::testing::Test {
 protected:
  WindowsModesTest() {
    fs::create_directories(root() / "resources");
    fs::create_directories(roaming());
    fs::create_directories(local() / "Wrenlow");
    // The locale proxy is switched off: it runs PowerShell and a keeper of its own.
    write_text(local() / "Wrenlow" / "chatgpt-proxy-disabled", "");
    fs::copy_file(path_from_utf8(WRENLOW_STAND_IN_APP), root() / "ChatGPT.exe");
    fs::copy_file(path_from_utf8(WRENLOW_PORTABLE_LAUNCHER), root() / "LaunchCodex.exe");
    write_text(root() / "AppxManifest.xml",
               R"(<Package><Identity Name="DideRI.Vivid" Publisher="p" Version="26.1.2.0" )"
               R"(ProcessorArchitecture="x64"/><Applications><Application Id="App" )"
               R"(Executable="app\ChatGPT.exe"/></Applications></Package>)");
    write_text(root() / "resources" / "app.asar", "archive");
    write_text(root() / "codex-portable-launcher.txt", "ChatGPT.exe");
    // As the program writes it: its own full path (the build names it the build machine's way).
    write_text(root() / "wrenlow-launch-manager.txt", path_to_utf8(fs::absolute(path_from_utf8(WRENLOW_EXECUTABLE))));
  }
  ~WindowsModesTest() override {
    // The app runs until it is ended; whatever runs from the copy ends with the test.
    (void)packages::shut_down_app_under(0, path_to_utf8(root()), {});
  }

  fs::path profile() const { return temp_.path() / path_from_utf8("李 四"); }
  fs::path roaming() const { return profile() / "AppData" / "Roaming"; }
  fs::path local() const { return profile() / "AppData" / "Local"; }
  fs::path root() const { return local() / "Programs" / path_from_utf8("便携 副本") / "ChatGPT"; }

  platform::ChildCommand command(const std::string& program, const std::vector<std::string>& args) const {
    platform::ChildCommand c;
    c.program = program;
    c.args = args;
    c.env.push_back({"APPDATA", path_to_utf8(roaming())});
    c.env.push_back({"LOCALAPPDATA", path_to_utf8(local())});
    c.stdin_mode = platform::StdinMode::Null;
    c.stdout_mode = platform::OutputMode::Pipe;
    c.stderr_mode = platform::OutputMode::Pipe;
    return c;
  }
  Outcome run(const std::string& program, const std::vector<std::string>& args) const {
    platform::ChildCommand c = command(program, args);
    // The launcher is a windowed program that nobody reads; what it starts must not hold our pipes.
    if (program == launcher()) c.stdout_mode = c.stderr_mode = platform::OutputMode::Discard;
    auto child = platform::spawn_child(c);
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return {};
    auto status = child->wait();
    EXPECT_TRUE(status.ok());
    Outcome outcome{status.ok() ? status->code : -1, child->take_stdout(), child->take_stderr()};
    // Held to the end of the test: the system ends whatever a child started (here the program the
    // launcher hands over to) with the last handle on the child's job.
    started_.push_back(std::move(child).value());
    return outcome;
  }
  std::string launcher() const { return path_to_utf8(root() / "LaunchCodex.exe"); }

  // The stand-in app's launches: its working folder, APPDATA, then its arguments.
  std::vector<std::vector<std::string>> launches(std::size_t at_least) const {
    std::vector<std::vector<std::string>> all;
    for (auto give_up = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < give_up;
         std::this_thread::sleep_for(50ms)) {
      all.clear();
      std::istringstream text(read_text(root() / "launches.txt"));
      for (std::string line; std::getline(text, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        all.push_back(fields);
      }
      if (all.size() >= at_least) break;
    }
    return all;
  }

  testing::TempFolder temp_;
  mutable std::vector<platform::Child> started_;
};

TEST_F(WindowsModesTest, TheLaunchModeStartsTheAppFromAChineseRoot) {
  const Outcome launched = run(WRENLOW_EXECUTABLE, {"--wrenlow-launch-portable-v1", path_to_utf8(root())});
  EXPECT_EQ(launched.exit_code, 0) << launched.out << launched.err;
  // The app answered no language switch, so the localization is not known to be in place.
  EXPECT_EQ(launched.out, "WRENLOW_UNLOCALIZED_STARTED\n");
  EXPECT_EQ(launched.err, "");
  const auto started = launches(1);
  ASSERT_EQ(started.size(), 1u);
  ASSERT_GE(started[0].size(), 3u);
  EXPECT_EQ(path_from_utf8(started[0][0]), root());
  EXPECT_EQ(started[0][2], "--lang=zh-CN");
  // The language preferences went into the profile's own folders.
  EXPECT_EQ(read_text(roaming() / "Codex" / "web" / "Codex" / "Local State"), R"({"intl":{"app_locale":"zh-CN"}})");
}

TEST_F(WindowsModesTest, TheLauncherHandsTheCopyToTheProgramWhichStartsTheApp) {
  const Outcome handed = run(launcher(), {});
  EXPECT_EQ(handed.exit_code, 0);
  const auto started = launches(1);
  ASSERT_EQ(started.size(), 1u);
  ASSERT_GE(started[0].size(), 3u);
  EXPECT_EQ(path_from_utf8(started[0][0]), root());
  EXPECT_EQ(path_from_utf8(started[0][1]), roaming());
  // Started by the program's launch mode, not directly by the launcher: with the language switch.
  EXPECT_EQ(started[0][2], "--lang=zh-CN");
}

TEST_F(WindowsModesTest, TheVerifyModeFindsTheCopyHealthyInIsolatedFolders) {
  const Outcome verified = run(launcher(), {"--wrenlow-verify-localization"});
  EXPECT_EQ(verified.exit_code, 0);
  const Outcome direct = run(WRENLOW_EXECUTABLE, {"--wrenlow-verify-portable-v1", path_to_utf8(root())});
  EXPECT_EQ(direct.exit_code, 0) << direct.err;
  EXPECT_EQ(direct.out + direct.err, "");
  // Each check started the app once, with the profile folders of a health-check folder in the
  // user's (Chinese) temporary folder, and ended it.
  const auto started = launches(2);
  ASSERT_EQ(started.size(), 2u);
  const fs::path temp_dir = (fs::temp_directory_path() / "x").parent_path();
  for (const auto& fields : started) {
    ASSERT_GE(fields.size(), 2u);
    const fs::path appdata = path_from_utf8(fields[1]);
    EXPECT_EQ(appdata.filename(), "roaming");
    EXPECT_EQ(appdata.parent_path().parent_path(), temp_dir) << fields[1];
  }
  auto running = packages::is_app_running_under(path_to_utf8(root()));
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(*running);
}

TEST_F(WindowsModesTest, TheOtherModesKeepTheirExitCodesAndPrintNothing) {
  const std::string missing = path_to_utf8(local() / "Programs" / path_from_utf8("没有 副本"));
  const Outcome verify = run(WRENLOW_EXECUTABLE, {"--wrenlow-verify-portable-v1", missing});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.out, "");
  EXPECT_EQ(verify.err, "ChatGPT shortcut launch failed: ChatGPT 便携版需要修复，请打开 Wrenlow\n");
  const Outcome launch = run(WRENLOW_EXECUTABLE, {"--wrenlow-launch-portable-v1", missing});
  EXPECT_EQ(launch.exit_code, 1);
  EXPECT_EQ(launch.out, "WRENLOW_LAUNCH_FAILED:ChatGPT 便携版需要修复，请打开 Wrenlow\n");
  const Outcome removal = run(WRENLOW_EXECUTABLE, {"--wrenlow-remove-chatgpt-proxy"});
  EXPECT_EQ(removal.exit_code, 0);
  EXPECT_EQ(removal.out + removal.err, "");
  // Without settings the WeChat worker has nothing to run.
  const Outcome worker = run(WRENLOW_EXECUTABLE, {"--wrenlow-weixin-worker-v1"});
  EXPECT_EQ(worker.exit_code, 1);
  EXPECT_EQ(worker.out + worker.err, "");
}

}  // namespace
}  // namespace wrenlow
