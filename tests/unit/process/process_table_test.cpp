#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "fakes/child/child_test_support.h"
#include "platform/posix/process_table_reading.h"
#include "platform/posix/process_tree_kill.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

TEST(ProcessTable, ListsAStartedChildWithItsParentNameAndPath) {
  ChildCommand command;
  command.program = "/bin/sleep";
  command.args = {"5"};
  auto child = spawn_child(command);
  ASSERT_TRUE(child.ok());

  auto table = list_processes().value();
  auto entry = std::find_if(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == child->id(); });
  ASSERT_NE(entry, table.end());
  EXPECT_EQ(entry->parent_pid, current_process_id());
  EXPECT_EQ(entry->name, "sleep");
  ASSERT_TRUE(entry->path.has_value());
  EXPECT_EQ(*entry->path, std::filesystem::canonical("/bin/sleep"));

  auto self =
      std::find_if(table.begin(), table.end(), [](const ProcessEntry& e) { return e.pid == current_process_id(); });
  ASSERT_NE(self, table.end());
  EXPECT_EQ(self->parent_pid.value, static_cast<std::uint32_t>(::getppid()));
  // Longer than the kernel's 15-byte process name: the full file name is reported.
  EXPECT_EQ(self->name, "platform_process_tests");

  child->kill_tree();
  table = list_processes().value();
  EXPECT_TRUE(std::none_of(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == child->id(); }));
}

TEST(ProcessTable, ATableThatCannotBeReadIsAFailureNotAShorterList) {
  testing::TempFolder temp;
  testing::write_text(temp / "plain", "x");
  const struct {
    const char* name;
    std::filesystem::path root;
    const char* text;
  } failures[] = {
      {"no table", temp / "missing", "No such file or directory (os error 2)"},
      {"not a folder", temp / "plain", "Not a directory (os error 20)"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto read = read_process_ids(c.root);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().step, ProcessListError::Step::Snapshot);
    EXPECT_EQ(read.error().text, c.text);
  }
  for (const char* name : {"12", "7", "self", "0", "3x"}) std::filesystem::create_directory(temp / name);
  auto read = read_process_ids(temp.path());
  ASSERT_TRUE(read.ok());
  std::vector<int> ids = *read;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{7, 12}));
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
  auto table = list_processes().value();
  return std::any_of(table.begin(), table.end(),
                     [&](const ProcessEntry& e) { return e.pid.value == static_cast<std::uint32_t>(pid); });
}

TEST(ProcessTable, AKilledChildNotYetReapedIsNoLongerListed) {
  ChildCommand command;
  command.program = "/bin/sleep";
  command.args = {"30"};
  auto child = spawn_child(command);
  ASSERT_TRUE(child.ok());
  const auto pid = static_cast<int>(child->id().value);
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
  EXPECT_EQ(status.value(), ExitStatus::killed(128 + SIGKILL));
  EXPECT_FALSE(listed(pid));
}

// A process known only by its number (here a child whose handle is left alone, as a desktop
// session would start one): it and every descendant end, whatever group or session they went to.
TEST(EndProcessTree, EndsTheProcessAndEveryDescendant) {
  fake_child::TempDir temp;
  const auto pidfile = temp.path() / "family";
  ChildCommand command;
  command.program = fake_child::path();
  command.args = {"family", path_to_utf8(pidfile)};
  auto child = spawn_child(command);
  ASSERT_TRUE(child.ok()) << child.error();
  auto family = fake_child::read_family_pids(pidfile);
  ASSERT_EQ(family.size(), 3u);

  Result<bool> ended = end_process_tree(child->id());
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_TRUE(*ended);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value(), forced_end_status());
  EXPECT_EQ(fake_child::survivors(family), std::vector<int>{});
}

TEST(EndProcessTree, RefusesWhatIsNotThereAndWhatMustNotEnd) {
  // 0x7fffffff is past any number the kernel hands out. 0, and numbers the system would read as
  // negative, name this group, other groups or every process to the system's kill.
  const struct {
    ProcessId pid;
    const char* error;
  } cases[] = {
      {ProcessId{0x7fffffffu}, "No such process (os error 3)"},
      {current_process_id(), "Invalid argument (os error 22)"},
      {ProcessId{1}, "Invalid argument (os error 22)"},
      {ProcessId{0}, "Invalid argument (os error 22)"},
      {ProcessId{0xffffffffu}, "Invalid argument (os error 22)"},
      {ProcessId{0x80000000u}, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    Result<bool> ended = end_process_tree(c.pid);
    ASSERT_TRUE(ended.ok()) << c.pid.value;
    EXPECT_FALSE(*ended) << c.pid.value;
    // The system's reason, as a hold on the process reports it.
    Status<> family = end_running_family(static_cast<pid_t>(c.pid.value));
    ASSERT_FALSE(family.ok()) << c.pid.value;
    EXPECT_EQ(family.error(), c.error) << c.pid.value;
  }
}

}  // namespace
}  // namespace wrenlow::platform
