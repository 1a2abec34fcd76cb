#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "fakes/child/child_test_support.h"
#include "platform/process.h"
#include "platform/process_table.h"

namespace wrenlow::platform {
namespace {

using namespace std::chrono_literals;

ChildCommand piped(std::string program, std::vector<std::string> args) {
  ChildCommand command;
  command.program = std::move(program);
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
  auto complete = child->drain_until(std::chrono::steady_clock::now() + 5s);
  EXPECT_TRUE(complete.ok() && *complete);
  return {status.ok() ? *status : ExitStatus{}, child->take_stdout(), child->take_stderr()};
}

class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override { ignore_broken_pipe_signal(); }
  fake_child::TempDir temp_;
};

TEST_F(ChildTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  auto done = run_to_end(piped("/bin/sh", {"-c", "printf '[%s]' \"$@\"", "sh", "a b", "\"q\"", "$HOME", "*", ""}));
  EXPECT_EQ(done.out, "[a b][\"q\"][$HOME][*][]");
  EXPECT_EQ(done.status, ExitStatus::exited(0));
}

TEST_F(ChildTest, EnvironmentChangesAndWorkingFolderApply) {
  ::setenv("WRENLOW_TEST_KEEP", "kept", 1);
  ::setenv("WRENLOW_TEST_GONE", "present", 1);
  auto command = piped("/bin/sh", {"-c",
                                   "printf '%s|%s|%s|%s' \"$PWD\" \"$WRENLOW_TEST_KEEP\" "
                                   "\"${WRENLOW_TEST_GONE-unset}\" \"$WRENLOW_TEST_NEW\""});
  command.env = {{"WRENLOW_TEST_GONE", std::nullopt}, {"WRENLOW_TEST_NEW", "first"}, {"WRENLOW_TEST_NEW", "second"}};
  command.cwd = temp_.path();
  auto real = path_to_utf8(std::filesystem::canonical(temp_.path()));
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "ends with the program" : "outlives the program");
    command.ends_with_program = bound;
    auto done = run_to_end(command);
    EXPECT_EQ(done.out, real + "|kept|unset|second");
  }
}

TEST_F(ChildTest, ExitStatusIsReportedForEachWayOfEnding) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  const Case cases[] = {
      {"exit 0", ExitStatus::exited(0)},
      {"exit 3", ExitStatus::exited(3)},
      {"exit 255", ExitStatus::exited(255)},
      {"kill -TERM $$", ExitStatus::killed(128 + SIGTERM)},
      {"kill -KILL $$", ExitStatus::killed(128 + SIGKILL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto done = run_to_end(piped("/bin/sh", {"-c", c.script}));
    EXPECT_EQ(done.status, c.expected);
  }
}

TEST_F(ChildTest, StartFailureCarriesTheSystemMessage) {
  auto not_executable = temp_.path() / "plain.txt";
  std::ofstream(not_executable) << "text";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    const char* name;
    ChildCommand command;
    const char* expected;
  };
  ChildCommand missing_cwd = piped("/bin/sh", {"-c", "true"});
  missing_cwd.cwd = temp_.path() / "no-such-folder";
  const Case cases[] = {
      {"missing program by path", piped(path_to_utf8(temp_.path() / "missing-program"), {}),
       "No such file or directory (os error 2)"},
      {"missing program by name", piped("wrenlow-no-such-program-anywhere", {}),
       "No such file or directory (os error 2)"},
      {"missing working folder", missing_cwd, "No such file or directory (os error 2)"},
      {"file without execute permission", piped(path_to_utf8(not_executable), {}), "Permission denied (os error 13)"},
  };
  for (bool bound : {false, true}) {
    for (auto c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bound ? ", ends with the program" : ""));
      c.command.ends_with_program = bound;
      auto child = spawn_child(c.command);
      ASSERT_FALSE(child.ok());
      EXPECT_EQ(child.error(), c.expected);
    }
  }
}

TEST_F(ChildTest, ChildLeadsItsOwnProcessGroupWithDefaultSigpipe) {
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "ends with the program" : "outlives the program");
    auto command = piped(fake_child::path(), {"sigpipe"});
    command.ends_with_program = bound;
    auto child = spawn_child(command);
    ASSERT_TRUE(child.ok());
    const auto pid = static_cast<pid_t>(child->id().value);
    EXPECT_EQ(::getpgid(pid), pid);
    ASSERT_TRUE(child->wait().ok());
    ASSERT_TRUE(child->drain_until(std::chrono::steady_clock::now() + 5s).ok());
    // This test process ignores SIGPIPE (SetUp); the child must not inherit that.
    EXPECT_EQ(child->take_stdout(), "default\n");
  }
}

// A process of its own (forked from this test) starts a long child and is killed; the child is
// then gone only when it was started to end with the program.
bool ended_or_zombie(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

TEST_F(ChildTest, AChildStartedToEndWithTheProgramEndsWhenTheProgramIsKilled) {
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "ends with the program" : "outlives the program");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      ::close(report[0]);
      ChildCommand command;
      command.program = "sleep";
      command.args = {"30"};
      command.ends_with_program = bound;
      auto child = spawn_child(command);
      const pid_t pid = child.ok() ? static_cast<pid_t>(child->id().value) : -1;
      if (::write(report[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::kill(owner, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);

    const auto give_up = std::chrono::steady_clock::now() + (bound ? 5s : 500ms);
    while (!ended_or_zombie(child) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended_or_zombie(child), bound);
    ::kill(child, SIGKILL);
  }
}

TEST_F(ChildTest, OutputBeyondThePipeBufferOnBothStreamsArrivesWhole) {
  constexpr long kLines = 300000;  // 3 MB on each stream
  auto done = run_to_end(piped(fake_child::path(), {"spew", std::to_string(kLines)}));
  EXPECT_EQ(done.status, ExitStatus::exited(0));
  EXPECT_TRUE(done.out == fake_child::expected_spew('o', kLines)) << "stdout size " << done.out.size();
  EXPECT_TRUE(done.err == fake_child::expected_spew('e', kLines)) << "stderr size " << done.err.size();
}

TEST_F(ChildTest, StdoutLimitStopsReadingAtTheLimitAndTheWriterFails) {
  // 3 MB offered; exactly the limit is held, and the child's
  // next write after the limit fails (a broken pipe ends it).
  constexpr long kLines = 300000;
  const std::string whole = fake_child::expected_spew('o', kLines);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{1000001}}) {
    auto command = piped(fake_child::path(), {"spew", std::to_string(kLines)});
    command.stdout_limit = limit;
    auto done = run_to_end(command);
    EXPECT_TRUE(done.out == whole.substr(0, limit)) << "limit " << limit << " held " << done.out.size();
    EXPECT_EQ(done.status, ExitStatus::killed(128 + SIGPIPE)) << "limit " << limit;
  }
}

TEST_F(ChildTest, DiscardedOutputNeverBlocksTheChild) {
  auto command = piped(fake_child::path(), {"spew", "200000"});
  command.stdout_mode = OutputMode::Discard;
  command.stderr_mode = OutputMode::Discard;
  auto done = run_to_end(command);
  EXPECT_EQ(done.status, ExitStatus::exited(0));
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "");
}

TEST_F(ChildTest, StdinPipeCarriesMoreThanAPipeBufferToAnEchoingChild) {
  // cat writes back while we are still writing: both sides must keep moving.
  std::string input = fake_child::expected_spew('i', 200000);
  auto command = piped("/bin/cat", {});
  command.stdin_mode = StdinMode::Pipe;
  auto child = spawn_child(command);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->write_stdin(input).ok());
  child->close_stdin();
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, ExitStatus::exited(0));
  ASSERT_TRUE(child->drain_until(std::chrono::steady_clock::now() + 5s).ok());
  EXPECT_TRUE(child->take_stdout() == input);
}

TEST_F(ChildTest, StdinModesNullAndClosedPipeGiveAnEmptyStream) {
  for (StdinMode mode : {StdinMode::Null, StdinMode::Pipe}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto command = piped("/bin/sh", {"-c", "cat; echo end"});
    command.stdin_mode = mode;
    auto child = spawn_child(command);
    ASSERT_TRUE(child.ok());
    child->close_stdin();
    ASSERT_TRUE(child->wait().ok());
    ASSERT_TRUE(child->drain_until(std::chrono::steady_clock::now() + 5s).ok());
    EXPECT_EQ(child->take_stdout(), "end\n");
  }
}

TEST_F(ChildTest, WritingToAChildThatStoppedReadingFailsInsteadOfKillingUs) {
  auto command = piped("/bin/sh", {"-c", "exec 0<&-; sleep 0.1"});
  command.stdin_mode = StdinMode::Pipe;
  auto child = spawn_child(command);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->wait().ok());
  auto written = child->write_stdin(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

TEST_F(ChildTest, ReadingAfterExitStopsAtTheDeadlineWhileADescendantHoldsThePipe) {
  auto pidfile = temp_.path() / "sleeper";
  auto child = spawn_child(
      piped("/bin/sh", {"-c", "sleep 30 & echo $! > \"$1\"; echo parent done", "sh", path_to_utf8(pidfile)}));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->wait().ok());
  auto started = std::chrono::steady_clock::now();
  auto complete = child->drain_until(started + 300ms);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(complete.ok());
  EXPECT_FALSE(*complete);
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(child->take_stdout(), "parent done\n");
  // The sleeper stayed in the reaped child's group: that group can still be ended.
  auto sleeper = fake_child::read_family_pids(pidfile);
  ASSERT_EQ(sleeper.size(), 1u);
  child->kill_tree();
  EXPECT_EQ(fake_child::survivors(sleeper), std::vector<int>{});
}

TEST_F(ChildTest, TreeKillEndsEveryDescendantWhateverItsGroupOrSession) {
  auto pidfile = temp_.path() / "family";
  auto child = spawn_child(piped(fake_child::path(), {"family", path_to_utf8(pidfile)}));
  ASSERT_TRUE(child.ok());
  auto family = fake_child::read_family_pids(pidfile);
  ASSERT_EQ(family.size(), 3u);
  auto descendants = process_descendants(child->id());
  for (int pid : family) {
    const ProcessId id{static_cast<std::uint32_t>(pid)};
    EXPECT_NE(std::find(descendants.begin(), descendants.end(), id), descendants.end()) << pid;
  }

  child->kill_tree();
  auto state = child->try_wait();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, ExitStatus::killed(128 + SIGKILL));
  EXPECT_EQ(*state, forced_end_status());
  EXPECT_EQ(fake_child::survivors(family), std::vector<int>{});
}

}  // namespace
}  // namespace wrenlow::platform

namespace wrenlow::platform {
namespace {

// A pipe handed over keeps what the handle had read, waits no longer than its deadline, and
// reads as ended once the child closes its end; the handle no longer reads that stream.
TEST(ChildOutputPipeTest, HandedOverPipeReadsWithDeadlinesToItsEnd) {
  auto child = spawn_child(piped("/bin/sh", {"-c", "printf early; sleep 0.3; printf late; printf err >&2"}));
  ASSERT_TRUE(child.ok()) << child.error();
  auto drained = child->drain_for(100ms);
  ASSERT_TRUE(drained.ok());
  ChildOutputPipe out = child->take_stdout_pipe();
  ChildOutputPipe err = child->take_stderr_pipe();
  std::string text;
  auto first = out.read_until(text, std::chrono::steady_clock::now() + 1s);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, ChildOutputPipe::ReadState::Data);
  EXPECT_EQ(text, "early");
  const auto before = std::chrono::steady_clock::now();
  auto quiet = out.read_until(text, before + 50ms);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(*quiet, ChildOutputPipe::ReadState::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
  std::optional<ChildOutputPipe::ReadState> last;
  for (int i = 0; i < 100 && last != ChildOutputPipe::ReadState::End; ++i) {
    auto state = out.read_until(text, std::chrono::steady_clock::now() + 1s);
    ASSERT_TRUE(state.ok());
    last = *state;
  }
  EXPECT_EQ(last, ChildOutputPipe::ReadState::End);
  EXPECT_EQ(text, "earlylate");
  std::string error_text;
  while (true) {
    auto state = err.read_until(error_text, std::chrono::steady_clock::now() + 1s);
    ASSERT_TRUE(state.ok());
    if (*state == ChildOutputPipe::ReadState::End) break;
  }
  EXPECT_EQ(error_text, "err");
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_EQ(child->take_stdout(), "");
  // Taken once: a second pipe of the same stream reads as ended at once.
  std::string none;
  auto again = child->take_stdout_pipe().read_until(none, std::chrono::steady_clock::now() + 1s);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, ChildOutputPipe::ReadState::End);
}

}  // namespace
}  // namespace wrenlow::platform
