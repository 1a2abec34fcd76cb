#include <unistd.h>

#include <algorithm>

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

}  // namespace
}  // namespace wrenlow::platform
