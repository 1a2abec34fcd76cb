// The CC Switch stopper against real processes: copies of a harmless program under the tool's
// executable names, one of them with a child of its own. The stopper sees the real process table
// limited to this test's own descendants, so that it never ends a copy another test run started.
#include "codex_home/config/cc_switch.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "fakes/child/child_test_support.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using platform::ChildCommand;
using platform::ExitStatus;

// The system's process control, showing and ending only processes that descend from this one.
class OwnDescendants final : public ProcessControl {
 public:
  Result<std::vector<SnapshotEntry>> snapshot() override {
    WRENLOW_TRY(auto all, system_.snapshot());
    const auto family = own_family();
    std::vector<SnapshotEntry> own;
    for (SnapshotEntry& entry : all) {
      if (family.contains(entry.pid)) own.push_back(std::move(entry));
    }
    return own;
  }
  Image query_image(std::uint32_t pid) override { return is_own(pid) ? system_.query_image(pid) : Image{}; }
  Result<int> end_tree(std::uint32_t pid) override {
    if (!is_own(pid)) return 1;
    return system_.end_tree(pid);
  }
  std::uint32_t current_pid() override { return system_.current_pid(); }

 private:
  static std::set<std::uint32_t> own_family() {
    std::set<std::uint32_t> family;
    for (platform::ProcessId id : platform::process_descendants(platform::current_process_id())) {
      family.insert(id.value);
    }
    return family;
  }
  static bool is_own(std::uint32_t pid) { return own_family().contains(pid); }
  ProcessControl& system_ = system_process_control();
};

Status<> stop_own_cc_switch() {
  OwnDescendants control;
  return stop_cc_switch(control, system_clock());
}

// A started copy, reaped by a thread of its own as soon as it ends, the way a desktop session
// reaps the programs it started.
struct Running {
  int pid = 0;
  std::future<Result<ExitStatus>> ended;

  Running() = default;
  Running(Running&&) = default;
  Running& operator=(Running&&) = default;
  // A failed assertion leaves copies running; the reaper's future would wait out their sleep.
  ~Running() {
    if (pid > 0 && ended.valid() && ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ::kill(pid, SIGKILL);
    }
  }
};

Running start_copy(const fs::path& program, std::vector<std::string> args) {
  ChildCommand command;
  command.program = program.string();
  command.args = std::move(args);
  command.stdin_mode = platform::StdinMode::Null;
  auto child = platform::spawn_child(command);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  Running running;
  if (!child.ok()) return running;
  running.pid = static_cast<int>(child.value().id().value);
  running.ended = std::async(std::launch::async, [c = std::move(child).value()]() mutable { return c.wait(); });
  return running;
}

fs::path copy_as(const fs::path& folder, const char* source, const std::string& name) {
  fs::path target = folder / name;
  fs::copy_file(source, target);
  fs::permissions(target, fs::perms::owner_all);
  return target;
}

bool ended_by_kill(Running& running) {
  if (running.ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
  auto status = running.ended.get();
  return status.ok() && status.value() == platform::forced_end_status();
}

TEST(StopCcSwitchProcesses, EndsEveryInstanceAndItsChildrenAndNothingElse) {
  fake_child::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path dash = copy_as(dir.path(), "/bin/sleep", "cc-switch.exe");
  const fs::path space = copy_as(dir.path(), "/bin/sleep", "CC Switch.exe");
  const fs::path decoy = copy_as(dir.path(), "/bin/sleep", "cc_switch.exe");
  const fs::path shell = copy_as(dir.path(), "/bin/sh", "cc switch.exe");

  Running a = start_copy(dash, {"300"});
  Running b = start_copy(space, {"300"});
  Running keep = start_copy(decoy, {"300"});
  const fs::path pid_file = dir.path() / "grandchild.pid";
  Running parent = start_copy(shell, {"-c", "sleep 300 & echo $! > '" + pid_file.string() + "'; wait"});
  auto grandchild = fake_child::read_family_pids(pid_file);
  ASSERT_EQ(grandchild.size(), 1u);
  // A copy that left this test's family (its parent ended at once) is not this test's to end.
  const fs::path stray_file = dir.path() / "stray.pid";
  ASSERT_TRUE(start_copy("/bin/sh", {"-c", "'" + dash.string() + "' 300 & echo $! > '" + stray_file.string() + "'"})
                  .ended.get()
                  .ok());
  auto stray = fake_child::read_family_pids(stray_file);
  ASSERT_EQ(stray.size(), 1u);

  ASSERT_TRUE(stop_own_cc_switch().ok());
  EXPECT_TRUE(ended_by_kill(a));
  EXPECT_TRUE(ended_by_kill(b));
  EXPECT_TRUE(ended_by_kill(parent));
  EXPECT_TRUE(fake_child::survivors(grandchild).empty());
  EXPECT_TRUE(fake_child::alive(keep.pid));
  EXPECT_TRUE(fake_child::alive(stray[0]));

  // Other tests may run at the same time with copies of their own, so only this test's processes
  // are looked for.
  auto listed = find_cc_switch_processes(system_process_control());
  ASSERT_TRUE(listed.ok());
  for (int pid : {a.pid, b.pid, parent.pid, keep.pid}) {
    EXPECT_FALSE(std::count(listed.value().begin(), listed.value().end(), static_cast<std::uint32_t>(pid)));
  }

  ::kill(keep.pid, SIGKILL);
  ::kill(stray[0], SIGKILL);
  keep.ended.wait();
}

TEST(StopCcSwitchProcesses, FindsAStartedInstanceByItsExecutableName) {
  fake_child::TempDir dir;
  const fs::path dash = copy_as(dir.path(), "/bin/sleep", "Cc-Switch.EXE");
  Running a = start_copy(dash, {"300"});
  auto found = find_cc_switch_processes(system_process_control());
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(std::count(found.value().begin(), found.value().end(), static_cast<std::uint32_t>(a.pid)), 1);
  ASSERT_TRUE(stop_own_cc_switch().ok());
  EXPECT_TRUE(ended_by_kill(a));
}

TEST(StopCcSwitchProcesses, AnInstanceEndedButNotYetReapedIsNotReported) {
  fake_child::TempDir dir;
  const fs::path dash = copy_as(dir.path(), "/bin/sleep", "cc-switch.exe");
  ChildCommand command;
  command.program = dash.string();
  command.args = {"300"};
  auto child = platform::spawn_child(command);
  ASSERT_TRUE(child.ok()) << child.error();
  const std::uint32_t pid = child.value().id().value;
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // Not reaped until the end of the test: only its exit status is left in the table.
  bool reported = true;
  for (int i = 0; i < 1000 && reported; ++i) {
    auto found = find_cc_switch_processes(system_process_control());
    ASSERT_TRUE(found.ok()) << found.error();
    reported = std::count(found.value().begin(), found.value().end(), pid) > 0;
    if (reported) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(reported);
  ASSERT_TRUE(fs::exists("/proc/" + std::to_string(pid))) << "the process was reaped meanwhile";
  auto status = child.value().wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value(), platform::forced_end_status());
}

}  // namespace
}  // namespace wrenlow::codex_home
