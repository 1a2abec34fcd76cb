#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace wrenlow::platform {
namespace {

TEST(ProcessTable, ListsAStartedChildWithItsParentNameAndPath) {
  ChildCommand command;
  command.program = "/bin/sleep";
  command.args = {"5"};
  auto child = spawn_child(command);
  ASSERT_TRUE(child.ok());

  auto table = list_processes();
  auto entry = std::find_if(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == child->pid(); });
  ASSERT_NE(entry, table.end());
  EXPECT_EQ(entry->parent_pid, ::getpid());
  EXPECT_EQ(entry->name, "sleep");
  ASSERT_TRUE(entry->path.has_value());
  EXPECT_EQ(*entry->path, std::filesystem::canonical("/bin/sleep"));

  auto self = std::find_if(table.begin(), table.end(), [](const ProcessEntry& e) { return e.pid == ::getpid(); });
  ASSERT_NE(self, table.end());
  EXPECT_EQ(self->parent_pid, ::getppid());
  // Longer than the kernel's 15-byte process name: the full file name is reported.
  EXPECT_EQ(self->name, "platform_process_tests");

  child->kill_tree();
  table = list_processes();
  EXPECT_TRUE(std::none_of(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == child->pid(); }));
}

// The state letter of /proc/<pid>/stat, read independently of the code under test.
char state_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string line = text.str();
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

bool listed(int pid) {
  auto table = list_processes();
  return std::any_of(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
}

TEST(ProcessTable, AKilledChildNotYetReapedIsNoLongerListed) {
  ChildCommand command;
  command.program = "/bin/sleep";
  command.args = {"30"};
  auto child = spawn_child(command);
  ASSERT_TRUE(child.ok());
  const int pid = child->pid();
  ASSERT_TRUE(listed(pid));

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Nobody reaps it yet: it stays in the kernel's table as a zombie.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state_of(pid) != 'Z' && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(state_of(pid), 'Z');
  EXPECT_FALSE(listed(pid));

  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value(), ExitStatus::signaled(9));
  EXPECT_FALSE(listed(pid));
}

}  // namespace
}  // namespace wrenlow::platform
