// The shipped executable's ChatGPT worker modes, run from outside as the portable launcher, the
// logon entry and an uninstaller run them: the exact lines on each stream and the exit codes, and
// the keeper's single instance on its real port (each case runs in a network namespace of its own,
// or alone where none can be made: the port is fixed).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/powershell/fake_powershell_place.h"
#include "platform/loopback_socket.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wrenlow::platform::ChildCommand;
using wrenlow::platform::EnvChange;
using wrenlow::platform::OutputMode;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class ChatGptModes : public ::testing::Test {
 protected:
  ChatGptModes() : powershell(folder.path() / "Windows") {
    powershell.answer({{"locale_proxy", {{"stdout", "unchanged\n"}}}});
  }

  fs::path local() const { return folder.path() / "Local"; }
  fs::path stop_file() const { return local() / "Wrenlow" / "chatgpt-proxy-stop"; }

  ChildCommand command(const std::vector<std::string>& args) const {
    ChildCommand c;
    c.program = WRENLOW_EXECUTABLE;
    c.args = args;
    c.env.push_back(EnvChange{"LOCALAPPDATA", local().string()});
    c.env.push_back(EnvChange{"WINDIR", powershell.windir().string()});
    c.stdin_mode = wrenlow::platform::StdinMode::Null;
    c.stdout_mode = OutputMode::Pipe;
    c.stderr_mode = OutputMode::Pipe;
    return c;
  }

  Outcome run(const std::vector<std::string>& args) const {
    auto child = wrenlow::platform::spawn_child(command(args));
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    auto status = child->wait();
    return {status ? status->code : -1, child->take_stdout(), child->take_stderr()};
  }

  wrenlow::testing::TempFolder folder;
  wrenlow_test::FakePowerShellPlace powershell;
};

TEST_F(ChatGptModes, ThePortableModesPrintTheirLinesAndExitWithOne) {
  const std::string missing = (folder.path() / "no-copy").string();
  const std::string why = "ChatGPT 便携版需要修复，请打开 Wrenlow";
  Outcome verify = run({"--wrenlow-verify-portable-v1", missing});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.out, "");
  EXPECT_EQ(verify.err, "ChatGPT shortcut launch failed: " + why + "\n");
  Outcome launch = run({"--wrenlow-launch-portable-v1", missing, "ignored"});
  EXPECT_EQ(launch.exit_code, 1);
  EXPECT_EQ(launch.out, "WRENLOW_LAUNCH_FAILED:" + why + "\n");
  EXPECT_EQ(launch.err, "ChatGPT shortcut launch failed: " + why + "\n");
  // Without a root argument the default portable root under LOCALAPPDATA is looked at.
  Outcome default_root = run({"--wrenlow-launch-portable-v1"});
  EXPECT_EQ(default_root.exit_code, 1);
  EXPECT_EQ(default_root.out, "WRENLOW_LAUNCH_FAILED:" + why + "\n");
}

TEST_F(ChatGptModes, TheRemovalPrintsNothingAndExitsWithZeroEvenWhenItFails) {
  powershell.answer({{"locale_proxy", {{"exitCode", 1}}}});
  Outcome removal = run({"--wrenlow-remove-chatgpt-proxy"});
  EXPECT_EQ(removal.exit_code, 0);
  EXPECT_EQ(removal.out, "");
  EXPECT_EQ(removal.err, "");
  std::ifstream stop(stop_file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stop), {}), "stop");
  ASSERT_EQ(powershell.calls().size(), 1u) << "the switch-off ran after the wait";
}

TEST_F(ChatGptModes, OneKeeperHoldsTheRealPortAndEndsSoonAfterTheStopFile) {
  auto first = wrenlow::platform::spawn_child(command({"--wrenlow-chatgpt-proxy-worker"}));
  ASSERT_TRUE(first) << first.error();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (powershell.calls().empty() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(powershell.calls().size(), 1u) << "the keeper applies the proxy when it starts";
  EXPECT_FALSE(wrenlow::platform::listen_loopback(63134)) << "the keeper holds its port";

  const auto second_started = std::chrono::steady_clock::now();
  Outcome second = run({"--wrenlow-chatgpt-proxy-worker"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out + second.err, "");
  EXPECT_LT(std::chrono::steady_clock::now() - second_started, 1s);
  EXPECT_EQ(powershell.calls().size(), 1u) << "the second keeper ran nothing";

  std::ofstream(stop_file()) << "stop";
  const auto stopped = std::chrono::steady_clock::now();
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1500ms);
  EXPECT_EQ(first->take_stdout() + first->take_stderr(), "");
}

}  // namespace
