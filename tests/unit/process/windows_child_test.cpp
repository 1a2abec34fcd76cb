// Children on Windows: CreateProcessW, pipes, job objects, the process table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/path_text.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/process_handle.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform/windows/child_start.h"
#include "platform/windows/process_snapshot.h"
#include "support/temp_folder.h"
#include "unit/platform/windows_helper_path.h"

namespace wrenlow::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildCommand helper(std::vector<std::string> args) {
  ChildCommand command;
  command.program = testing::windows_helper();
  command.args = std::move(args);
  command.stdin_mode = StdinMode::Null;
  command.stdout_mode = OutputMode::Pipe;
  command.stderr_mode = OutputMode::Pipe;
  return command;
}

struct Finished {
  ExitStatus status;
  std::string out;
  std::string err;
};

Finished run_to_end(const ChildCommand& command) {
  auto child = spawn_child(command);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  if (!child.ok()) return {};
  auto status = child->wait();
  EXPECT_TRUE(status.ok());
  auto complete = child->drain_until(std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(complete.ok() && *complete);
  return {status.ok() ? *status : ExitStatus{}, child->take_stdout(), child->take_stderr()};
}

// Starts the helper with two descendants; `family` is all three once they have reported.
Result<Child> start_family(const fs::path& pidfile, std::vector<ProcessId>& family) {
  ChildCommand command = helper({"family", path_to_utf8(pidfile)});
  command.stdout_mode = OutputMode::Discard;
  command.stderr_mode = OutputMode::Discard;
  Result<Child> child = spawn_child(command);
  for (int i = 0; child.ok() && i < 1000 && family.size() < 3; ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(pidfile);
    family.clear();
    for (std::uint32_t pid = 0; in >> pid;) family.push_back(ProcessId{pid});
  }
  return child;
}

bool ends_within(ProcessId pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Result<ProcessHandle> hold = open_process(pid, false);
    if (!hold.ok() || *hold->has_exited()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(WindowsChildTest, ArgumentsReachTheProgramVerbatimThroughTheCommandLine) {
  const std::vector<std::string> args = {"a b",  "\"q\"",     "back\\slash\\", "trail\\\\", "",
                                         "汉字", "tab\there", "%PATH%",        "x\\\"y"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  const Finished done = run_to_end(helper(all));
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]";
  EXPECT_EQ(done.out, expected + "\n");
  EXPECT_EQ(done.status, ExitStatus::exited(0));
}

TEST(WindowsChildTest, EnvironmentChangesAndAChineseWorkingFolderApply) {
  testing::TempFolder temp;
  const fs::path folder = temp / path_from_utf8("工作");
  fs::create_directory(folder);
  ASSERT_TRUE(set_environment_variable("WRENLOW_TEST_GONE", "present").ok());
  ChildCommand gone = helper({"env", "WRENLOW_TEST_GONE"});
  gone.env = {{"wrenlow_test_gone", std::nullopt}};  // names are matched without regard to case
  EXPECT_EQ(run_to_end(gone).out, "<unset>");
  ChildCommand set = helper({"env", "WRENLOW_TEST_SET"});
  set.env = {{"WRENLOW_TEST_SET", "first"}, {"WRENLOW_TEST_SET", "值"}};
  EXPECT_EQ(run_to_end(set).out, "值");
  ChildCommand kept = helper({"env", "WRENLOW_TEST_GONE"});
  EXPECT_EQ(run_to_end(kept).out, "present");
  ChildCommand cwd = helper({"cwd"});
  cwd.cwd = folder;
  EXPECT_TRUE(run_to_end(cwd).out.ends_with("\\工作")) << "the working folder keeps its name";
  ASSERT_TRUE(unset_environment_variable("WRENLOW_TEST_GONE").ok());
}

TEST(WindowsChildTest, ExitCodesAndStartFailures) {
  EXPECT_EQ(run_to_end(helper({"exit", "7"})).status, ExitStatus::exited(7));
  ChildCommand missing = helper({});
  missing.program = "wrenlow-no-such-program";
  EXPECT_FALSE(spawn_child(missing).ok());
  missing.program = "C:\\no\\such\\program.exe";
  EXPECT_FALSE(spawn_child(missing).ok());
  ChildCommand bad_folder = helper({"exit", "0"});
  bad_folder.cwd = fs::path(L"C:\\no\\such\\folder");
  EXPECT_FALSE(spawn_child(bad_folder).ok());
  ChildCommand by_name = helper({"/c", "exit 3"});
  by_name.program = "cmd";  // a bare name is found on PATH, with its ".exe"
  EXPECT_EQ(run_to_end(by_name).status, ExitStatus::exited(3));
}

TEST(WindowsChildTest, BothPipesAreReadWhileTheChildWritesMoreThanTheyHold) {
  const Finished done = run_to_end(helper({"spew", "40000"}));
  std::string out, err;
  for (int i = 0; i < 40000; ++i) {
    out += "out " + std::to_string(i) + "\n";
    err += "err " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(done.out.size(), out.size());
  EXPECT_TRUE(done.out == out);
  EXPECT_TRUE(done.err == err);
}

TEST(WindowsChildTest, StandardInputIsWrittenWhileTheEchoIsRead) {
  ChildCommand command = helper({"echo"});
  command.stdin_mode = StdinMode::Pipe;
  Result<Child> child = spawn_child(command);
  ASSERT_TRUE(child.ok());
  std::string input;
  for (int i = 0; input.size() < (1u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(child->write_stdin(input).ok());
  child->close_stdin();
  ASSERT_EQ(*child->wait(), ExitStatus::exited(0));
  ASSERT_TRUE(*child->drain_until(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(child->take_stdout() == input);
}

TEST(WindowsChildTest, AnOutputLimitAndATakenPipe) {
  ChildCommand limited = helper({"spew", "1000"});
  limited.stdout_limit = 100;
  Result<Child> child = spawn_child(limited);
  ASSERT_TRUE(child.ok());
  (void)child->wait();
  (void)child->drain_until(std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(child->take_stdout().size(), 100u);

  ChildCommand waiting = helper({"echo"});
  waiting.stdin_mode = StdinMode::Pipe;
  Result<Child> echo = spawn_child(waiting);
  ASSERT_TRUE(echo.ok());
  ChildOutputPipe pipe = echo->take_stdout_pipe();
  std::string got;
  EXPECT_EQ(*pipe.read_until(got, std::chrono::steady_clock::now() + 100ms), ChildOutputPipe::ReadState::TimedOut);
  ASSERT_TRUE(echo->write_stdin("hello").ok());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < 5 && std::chrono::steady_clock::now() < deadline)
    ASSERT_TRUE(pipe.read_until(got, deadline).ok());
  EXPECT_EQ(got, "hello");
  echo->close_stdin();
  EXPECT_EQ(*pipe.read_until(got, std::chrono::steady_clock::now() + 10s), ChildOutputPipe::ReadState::End);
  EXPECT_EQ(*echo->wait(), ExitStatus::exited(0));
}

TEST(WindowsChildTest, KillTreeEndsTheChildAndEveryDescendantThroughItsJob) {
  testing::TempFolder temp;
  std::vector<ProcessId> family;
  Result<Child> child = start_family(temp / path_from_utf8("家族.pids"), family);
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(family.size(), 3u) << "the helper's family did not report";
  const std::vector<ProcessId> listed = process_descendants(child->id());
  for (ProcessId pid : family) EXPECT_NE(std::find(listed.begin(), listed.end(), pid), listed.end()) << pid.value;

  child->kill_tree();
  EXPECT_EQ(*child->try_wait(), forced_end_status());
  EXPECT_NE(forced_end_status().code, 0);
  for (ProcessId pid : family) EXPECT_TRUE(ends_within(pid, 10s)) << pid.value;
}

TEST(WindowsChildTest, ADroppedHandleLeavesItsChildRunningAndTheTableCanEndIt) {
  ProcessId pid;
  {
    Result<Child> child = spawn_child(helper({"wait"}));
    ASSERT_TRUE(child.ok());
    pid = child->id();
  }
  std::this_thread::sleep_for(200ms);
  Result<ProcessHandle> hold = open_process(pid, true);
  ASSERT_TRUE(hold.ok()) << hold.error();
  EXPECT_FALSE(*hold->has_exited());
  const std::vector<ProcessEntry> table = list_processes().value();
  auto entry = std::find_if(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  ASSERT_NE(entry, table.end());
  EXPECT_EQ(entry->parent_pid, current_process_id());
  EXPECT_TRUE(entry->path && entry->path->filename() == path_from_utf8(testing::windows_helper()).filename());
  ASSERT_TRUE(hold->terminate().ok());
  EXPECT_TRUE(ends_within(pid, 10s));
  EXPECT_TRUE(*hold->has_exited());
  EXPECT_TRUE(hold->terminate().ok()) << "an ended process needs no more ending";
}

TEST(WindowsChildTest, EndProcessTreeHasTaskkillEndTheWholeFamily) {
  testing::TempFolder temp;
  std::vector<ProcessId> family;
  Result<Child> child = start_family(temp / path_from_utf8("家族.pids"), family);
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(family.size(), 3u) << "the helper's family did not report";
  Result<bool> ended = end_process_tree(child->id());
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_TRUE(*ended) << "taskkill's exit code";
  bool all_ended = true;
  for (ProcessId pid : family) {
    const bool gone = ends_within(pid, 10s);
    EXPECT_TRUE(gone) << pid.value;
    all_ended = all_ended && gone;
  }
  if (!all_ended) child->kill_tree();
  const Result<ExitStatus> status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_NE(status->code, 0);
}

TEST(WindowsChildTest, ThisProgramAndTheSystemAreNeverEnded) {
  for (ProcessId pid : {current_process_id(), ProcessId{0}, ProcessId{4}}) {
    Result<bool> ended = end_process_tree(pid);
    ASSERT_TRUE(ended.ok()) << pid.value;
    EXPECT_FALSE(*ended) << pid.value;
  }
  EXPECT_FALSE(open_process(current_process_id(), false).ok());
  const std::vector<ProcessEntry> table = list_processes().value();
  auto self =
      std::find_if(table.begin(), table.end(), [](const ProcessEntry& e) { return e.pid == current_process_id(); });
  ASSERT_NE(self, table.end());
  EXPECT_TRUE(self->name.ends_with(".exe")) << self->name;
}

// A snapshot whose calls the test scripts: how many entries it gives, and how each call fails.
struct ScriptedSnapshot {
  static inline DWORD create_error = 0;  // 0: the snapshot is taken
  static inline DWORD first_error = 0;   // 0: the first entry is given when there is one
  static inline int entries = 0;
  static inline DWORD end_error = ERROR_NO_MORE_FILES;
  static inline int given = 0;
  static inline int closed = 0;
  static inline bool sizes_right = true;

  static HANDLE WINAPI create(DWORD flags, DWORD pid) {
    if (flags != TH32CS_SNAPPROCESS || pid != 0) sizes_right = false;
    if (create_error == 0) return reinterpret_cast<HANDLE>(0x4242);
    ::SetLastError(create_error);
    return INVALID_HANDLE_VALUE;
  }
  static BOOL WINAPI first(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    if (first_error != 0) {
      ::SetLastError(first_error);
      return FALSE;
    }
    return next(snapshot, entry);
  }
  static BOOL WINAPI next(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    if (snapshot != reinterpret_cast<HANDLE>(0x4242) || entry->dwSize != 568) sizes_right = false;
    if (given == entries) {
      ::SetLastError(end_error);
      return FALSE;
    }
    entry->th32ProcessID = static_cast<DWORD>(100 + given++);
    return TRUE;
  }
  static BOOL WINAPI close(HANDLE snapshot) {
    if (snapshot == reinterpret_cast<HANDLE>(0x4242)) ++closed;
    return TRUE;
  }
};

TEST(WindowsProcessTable, ASnapshotThatCannotBeTakenOrWalkedIsAFailureNamingItsStep) {
  using Step = ProcessListError::Step;
  const struct {
    const char* name;
    DWORD create_error, first_error;
    int entries;
    DWORD end_error;
    std::optional<Step> failed;  // none: the walk ends normally
    DWORD code;
  } cases[] = {
      {"taken and walked to its end", 0, 0, 3, ERROR_NO_MORE_FILES, std::nullopt, 0},
      {"an empty snapshot", 0, ERROR_NO_MORE_FILES, 0, ERROR_NO_MORE_FILES, std::nullopt, 0},
      {"not taken", ERROR_ACCESS_DENIED, 0, 3, ERROR_NO_MORE_FILES, Step::Snapshot, ERROR_ACCESS_DENIED},
      {"first entry unreadable", 0, ERROR_ACCESS_DENIED, 3, ERROR_NO_MORE_FILES, Step::FirstEntry, ERROR_ACCESS_DENIED},
      {"a later entry unreadable", 0, 0, 2, ERROR_BAD_LENGTH, Step::NextEntry, ERROR_BAD_LENGTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSnapshot::create_error = c.create_error;
    ScriptedSnapshot::first_error = c.first_error;
    ScriptedSnapshot::entries = c.entries;
    ScriptedSnapshot::end_error = c.end_error;
    ScriptedSnapshot::given = 0;
    ScriptedSnapshot::closed = 0;
    ScriptedSnapshot::sizes_right = true;
    const auto read = win32::read_process_snapshot(
        {ScriptedSnapshot::create, ScriptedSnapshot::first, ScriptedSnapshot::next, ScriptedSnapshot::close});
    EXPECT_TRUE(ScriptedSnapshot::sizes_right);
    EXPECT_EQ(ScriptedSnapshot::closed, c.create_error == 0 ? 1 : 0) << "the snapshot is closed once it was taken";
    if (!c.failed) {
      ASSERT_TRUE(read.ok()) << read.error().text;
      ASSERT_EQ(read->size(), static_cast<std::size_t>(c.first_error == 0 ? c.entries : 0));
      for (std::size_t i = 0; i < read->size(); ++i) EXPECT_EQ((*read)[i].th32ProcessID, 100 + i);
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().step, *c.failed);
    EXPECT_EQ(read.error().text, win32::error_text(c.code));
    EXPECT_TRUE(read.error().text.ends_with(" (os error " + std::to_string(c.code) + ")")) << read.error().text;
  }
}

TEST(WindowsChildTest, CreationOptionsBecomeTheFlagsOfTheStart) {
  const struct {
    ChildCreation creation;
    DWORD wanted, unwanted;
  } cases[] = {
      {{}, CREATE_NO_WINDOW, CREATE_NEW_PROCESS_GROUP},
      {{true, true}, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, 0},
      {{false, false}, 0, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP},
  };
  for (const auto& c : cases) {
    const DWORD flags = win32::creation_flags(c.creation);
    EXPECT_EQ(flags & c.wanted, c.wanted) << std::hex << flags;
    EXPECT_EQ(flags & c.unwanted, 0u) << std::hex << flags;
    // Always suspended until the child is in its job; never a console of its own or detached.
    EXPECT_NE(flags & CREATE_SUSPENDED, 0u);
    EXPECT_EQ(flags & (CREATE_NEW_CONSOLE | DETACHED_PROCESS), 0u) << std::hex << flags;
  }
  // Started the system's default way, a child still runs and reports back through its pipes.
  ChildCommand plain = helper({"exit", "5"});
  plain.creation = {false, false};
  EXPECT_EQ(run_to_end(plain).status, ExitStatus::exited(5));
  ChildCommand grouped = helper({"exit", "6"});
  grouped.creation.new_process_group = true;
  EXPECT_EQ(run_to_end(grouped).status, ExitStatus::exited(6));
}

}  // namespace
}  // namespace wrenlow::platform
