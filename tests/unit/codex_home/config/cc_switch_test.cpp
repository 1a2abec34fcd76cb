// The CC Switch stopper's decisions, on a scripted process table and a hand-driven clock.
#include "codex_home/config/cc_switch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace wrenlow::codex_home {
namespace {

TEST(IsCcSwitchExe, MatchesOnlyTheTwoNamesInAnyAsciiCase) {
  struct Case {
    std::string_view name;
    bool matches;
  };
  const Case cases[] = {
      {"cc switch.exe", true},         {"cc-switch.exe", true},    {"CC Switch.EXE", true},
      {"Cc-SwItCh.ExE", true},         {"ccswitch.exe", false},    {"cc_switch.exe", false},
      {"cc  switch.exe", false},       {"cc-switcher.exe", false}, {"cc-switch.exe ", false},
      {"cc-switch.exe.bak", false},    {"cc-switch", false},       {"", false},
      {"cc\xC2\xA0switch.exe", false},  // a non-breaking space is not the separator
      {"xcc-switch.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_cc_switch_exe(c.name), c.matches) << c.name;
}

// A process table the test scripts. Each pid has its snapshot name and, separately, what opening
// it shows, so that the two can disagree as they do when an id is reused.
class ScriptedProcesses final : public ProcessControl {
 public:
  struct Process {
    std::string name;
    Image image;
  };

  std::map<std::uint32_t, Process> table;  // ascending pid = snapshot order
  std::optional<std::string> snapshot_error;
  std::uint32_t self = 1;
  // Exit code of the kill program per pid (default 0 and the process goes away).
  std::map<std::uint32_t, int> kill_exit;
  std::optional<std::string> kill_start_error;
  std::function<void(std::uint32_t)> after_kill;  // e.g. a tool that starts again
  std::function<void(std::uint32_t)> before_query;

  std::vector<std::uint32_t> killed;
  int scans = 0;

  void add(std::uint32_t pid, std::string name) {
    table[pid] = {name, {Query::Path, std::filesystem::path("C:/Program Files/CC Switch") / name}};
  }

  Result<std::vector<SnapshotEntry>> snapshot() override {
    ++scans;
    if (snapshot_error) return err(*snapshot_error);
    std::vector<SnapshotEntry> out;
    for (const auto& [pid, process] : table) out.push_back({pid, process.name});
    return out;
  }
  Image query_image(std::uint32_t pid) override {
    if (before_query) before_query(pid);
    auto it = table.find(pid);
    if (it == table.end()) return {Query::Gone, {}};
    return it->second.image;
  }
  Result<int> end_tree(std::uint32_t pid) override {
    if (kill_start_error) return err(*kill_start_error);
    killed.push_back(pid);
    auto code = kill_exit.find(pid);
    if (code == kill_exit.end()) {
      table.erase(pid);
      if (after_kill) after_kill(pid);
      return 0;
    }
    return code->second;
  }
  std::uint32_t current_pid() override { return self; }
};

std::string error_of(const Status<>& status) { return status.ok() ? "" : status.error(); }

TEST(StopCcSwitch, NothingRunningIsOneScanWithoutWaiting) {
  ScriptedProcesses processes;
  processes.add(10, "codex.exe");
  processes.add(11, "cc_switch.exe");
  ManualClock clock;
  EXPECT_TRUE(stop_cc_switch(processes, clock).ok());
  EXPECT_EQ(processes.scans, 1);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(processes.killed.empty());
}

TEST(StopCcSwitch, EndsEveryListedInstanceButNeverItself) {
  ScriptedProcesses processes;
  processes.self = 20;
  processes.add(20, "cc-switch.exe");  // this program, should it bear the name
  processes.add(21, "CC Switch.exe");
  processes.add(22, "notepad.exe");
  processes.add(23, "cc-switch.exe");
  ManualClock clock;
  EXPECT_TRUE(stop_cc_switch(processes, clock).ok());
  EXPECT_EQ(processes.killed, (std::vector<std::uint32_t>{21, 23}));
  EXPECT_TRUE(processes.table.count(20));
  // One pass that ended both, a pause, and a scan that finds only this program.
  EXPECT_EQ(clock.sleeps(), (std::vector<Duration>{std::chrono::milliseconds(100)}));
}

TEST(StopCcSwitch, OutcomesOfOnePass) {
  using Setup = std::function<void(ScriptedProcesses&)>;
  struct Case {
    const char* what;
    Setup setup;
    std::string error;  // empty: success
    std::vector<std::uint32_t> killed;
  };
  const Case cases[] = {
      {"exits before it is opened",
       [](ScriptedProcesses& p) {
         p.add(5, "cc-switch.exe");
         p.before_query = [&p](std::uint32_t pid) { p.table.erase(pid); };
       },
       "",
       {}},
      {"cannot be opened and is still listed",
       [](ScriptedProcesses& p) {
         p.add(5, "cc-switch.exe");
         p.table[5].image = {ProcessControl::Query::Gone, {}};
       },
       "无法检查 CC Switch 进程，请彻底退出后重试",
       {}},
      {"image path unreadable",
       [](ScriptedProcesses& p) {
         p.add(5, "cc-switch.exe");
         p.table[5].image = {ProcessControl::Query::Unreadable, {}};
       },
       "无法确认 CC Switch 进程，请彻底退出后重试",
       {}},
      {"kill program cannot start",
       [](ScriptedProcesses& p) {
         p.add(5, "cc-switch.exe");
         p.kill_start_error = "No such file or directory (os error 2)";
       },
       "结束 CC Switch 失败: No such file or directory (os error 2)",
       {}},
      {"kill fails but the process is gone at the re-scan",
       [](ScriptedProcesses& p) {
         p.add(5, "cc-switch.exe");
         p.add(6, "cc-switch.exe");
         p.kill_exit[5] = 128;
         p.before_query = [&p](std::uint32_t pid) {
           if (pid == 6) return;
           p.table[5].name = "other.exe";  // gone from the list once the kill returns
         };
       },
       "",
       {5, 6}},
      {"kill fails and the process is still listed",
       [](ScriptedProcesses& p) {
         p.add(5, "cc-switch.exe");
         p.kill_exit[5] = 1;
       },
       "无法结束 CC Switch，请彻底退出后重试",
       {5}},
      {"snapshot fails",
       [](ScriptedProcesses& p) { p.snapshot_error = "Access is denied. (os error 5)"; },
       "检查 CC Switch 进程失败: Access is denied. (os error 5)",
       {}},
  };
  for (const Case& c : cases) {
    ScriptedProcesses processes;
    c.setup(processes);
    ManualClock clock;
    Status<> result = stop_cc_switch(processes, clock);
    EXPECT_EQ(error_of(result), c.error) << c.what;
    EXPECT_EQ(processes.killed, c.killed) << c.what;
  }
}

TEST(StopCcSwitch, ReusedIdIsNeverEndedAndTheBudgetRunsOut) {
  ScriptedProcesses processes;
  processes.add(7, "cc-switch.exe");
  // The snapshot still says CC Switch, the process behind the id is now something else.
  processes.table[7].image.path = "C:/Windows/System32/svchost.exe";
  ManualClock clock;
  const MonotonicTime start = clock.monotonic_now();
  Status<> result = stop_cc_switch(processes, clock);
  EXPECT_EQ(error_of(result), "无法结束 CC Switch，请彻底退出后重试");
  EXPECT_TRUE(processes.killed.empty());
  EXPECT_GE(clock.monotonic_now() - start, std::chrono::seconds(5));
  // Passes every 100 ms until one ends at or after the 5-second mark.
  EXPECT_EQ(clock.sleeps().size(), 50u);
  for (Duration slept : clock.sleeps()) EXPECT_EQ(slept, std::chrono::milliseconds(100));
}

TEST(StopCcSwitch, ToolThatRestartsIsEndedEveryPassUntilTheBudget) {
  ScriptedProcesses processes;
  std::uint32_t next_pid = 100;
  processes.add(next_pid, "cc-switch.exe");
  processes.after_kill = [&](std::uint32_t) { processes.add(++next_pid, "cc-switch.exe"); };
  ManualClock clock;
  CcSwitchTiming timing{std::chrono::seconds(1), std::chrono::milliseconds(250)};
  Status<> result = stop_cc_switch(processes, clock, timing);
  EXPECT_EQ(error_of(result), "无法结束 CC Switch，请彻底退出后重试");
  // Passes at 0, 250, 500, 750 and 1000 ms, each ending the newest instance.
  EXPECT_EQ(processes.killed, (std::vector<std::uint32_t>{100, 101, 102, 103, 104}));
}

TEST(StopCcSwitch, ToolThatRestartsOnceIsCaught) {
  ScriptedProcesses processes;
  processes.add(100, "cc-switch.exe");
  bool restarted = false;
  processes.after_kill = [&](std::uint32_t) {
    if (!std::exchange(restarted, true)) processes.add(200, "cc switch.exe");
  };
  ManualClock clock;
  EXPECT_TRUE(stop_cc_switch(processes, clock).ok());
  EXPECT_EQ(processes.killed, (std::vector<std::uint32_t>{100, 200}));
}

}  // namespace
}  // namespace wrenlow::codex_home
