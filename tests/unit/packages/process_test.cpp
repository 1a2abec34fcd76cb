#include "packages/process.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "fakes/child/child_test_support.h"

namespace wrenlow::packages {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Command command(std::string program, std::vector<std::string> args) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.stdin_mode = platform::StdinMode::Null;
  return c;
}

Command sh(const std::string& script, std::vector<std::string> args = {}) {
  std::vector<std::string> all{"-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  return command("/bin/sh", std::move(all));
}

std::string describe(const RunResult<ProcessOutput>& r) {
  return r.ok() ? "finished with " + std::to_string(r->exit_code()) : display_process_run_error(r.error());
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ignore_broken_pipe_signal(); }
  fake_child::TempDir temp_;
};

// A probe that reads the time since it was made, so its values move with the run.
using ProbeFactory = std::function<ProgressProbe()>;

ProbeFactory no_probe() {
  return [] { return ProgressProbe{}; };
}
ProbeFactory flat_probe() {
  return [] { return ProgressProbe{[] { return std::uint64_t{7}; }}; };
}
ProbeFactory growing_probe() {
  return [] {
    auto made = Clock::now();
    return ProgressProbe{[made] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - made).count());
    }};
  };
}
// Grows for 300 ms, then drops far down and creeps up again without reaching the earlier top.
ProbeFactory rise_then_fall_probe() {
  return [] {
    auto made = Clock::now();
    return ProgressProbe{[made] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - made).count();
      return static_cast<std::uint64_t>(ms < 300 ? ms : (ms - 300) / 20);
    }};
  };
}

struct DeadlineCase {
  const char* id;
  const char* script;
  std::optional<std::chrono::milliseconds> stall;
  std::chrono::milliseconds total;
  ProbeFactory probe;
  std::optional<DeadlineKind> expected;  // empty: the child ends by itself
  std::chrono::milliseconds at_least;
  std::chrono::milliseconds at_most;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.id; }

class DeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineTest, EndsTheRunAsTheWatchRulesSay) {
  const auto& c = GetParam();
  ProcessDeadlines deadlines{c.stall, c.total};
  auto started = Clock::now();
  auto probe = c.probe();
  auto result = probe ? run_with_deadlines_and_progress(sh(c.script), deadlines, probe)
                      : run_with_deadlines(sh(c.script), deadlines);
  auto took = Clock::now() - started;
  if (c.expected) {
    ASSERT_FALSE(result.ok()) << describe(result);
    EXPECT_EQ(result.error(), ProcessRunError::timed_out(*c.expected)) << describe(result);
  } else {
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result->exit_code(), 0);
  }
  EXPECT_GE(took, c.at_least);
  EXPECT_LE(took, c.at_most);
}

INSTANTIATE_TEST_SUITE_P(
    Watch, DeadlineTest,
    ::testing::Values(
        // Without a probe the stall limit is never applied ...
        DeadlineCase{"NoProbeIgnoresStall", "sleep 0.4", 50ms, 5000ms, no_probe(), std::nullopt, 400ms, 3000ms},
        // ... and only the total deadline ends a run.
        DeadlineCase{"NoProbeOnlyTotal", "sleep 10", 50ms, 400ms, no_probe(), DeadlineKind::Total, 400ms, 3000ms},
        // The first value counts as the last progress, so a flat probe stalls from the start.
        DeadlineCase{"FlatProbeStalls", "sleep 10", 200ms, 10000ms, flat_probe(), DeadlineKind::Stall, 200ms, 3000ms},
        DeadlineCase{"GrowthOutlivesStall", "sleep 0.6", 150ms, 10000ms, growing_probe(), std::nullopt, 600ms, 3000ms},
        // Progress stops at about 300 ms; what follows the fall must not count.
        DeadlineCase{"FallIsNoProgress", "sleep 10", 200ms, 10000ms, rise_then_fall_probe(), DeadlineKind::Stall, 400ms,
                     3000ms},
        DeadlineCase{"BothInOnePollIsTotal", "sleep 10", 300ms, 300ms, flat_probe(), DeadlineKind::Total, 300ms,
                     3000ms},
        DeadlineCase{"GrowthStillEndsAtTotal", "sleep 10", 150ms, 400ms, growing_probe(), DeadlineKind::Total, 400ms,
                     3000ms}),
    [](const ::testing::TestParamInfo<DeadlineCase>& param) { return std::string(param.param.id); });

TEST_F(ProcessRunnerTest, ProgressIsReportedFirstThenOnlyAtNewMaxima) {
  // The probe answers this sequence, then its last value for ever.
  const std::vector<std::uint64_t> sequence{5, 5, 3, 5, 6, 6, 2, 7};
  size_t calls = 0;
  ProgressProbe probe = [&] { return sequence[std::min(calls++, sequence.size() - 1)]; };
  std::vector<std::uint64_t> reported;
  auto result = run_with_deadlines_and_progress(sh("sleep 0.5"), {std::nullopt, 10000ms}, probe,
                                                [&](std::uint64_t v) { reported.push_back(v); }, {10ms});
  ASSERT_TRUE(result.ok()) << describe(result);
  ASSERT_GE(calls, sequence.size()) << "the run ended before the probe's sequence was used up";
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{5, 6, 7}));
}

TEST_F(ProcessRunnerTest, AStdoutLimitIsNeverExceededAndEndsTheRun) {
  // The child writes 3 MB and then would sleep for a minute; the run ends at the limit instead,
  // holding exactly the limit. Output below the limit leaves the run alone.
  auto started = Clock::now();
  auto cut = run_with_deadlines(command(fake_child::path(), {"spew", "300000"}), {std::nullopt, 60000ms}, {},
                                RunLimits{100001, std::nullopt});
  ASSERT_TRUE(cut.ok()) << describe(cut);
  EXPECT_TRUE(cut->limit_reached);
  EXPECT_TRUE(cut->stdout_bytes == fake_child::expected_spew('o', 300000).substr(0, 100001))
      << "held " << cut->stdout_bytes.size();

  auto sleeper = run_with_deadlines(sh("head -c 5000 /dev/zero; sleep 60"), {std::nullopt, 60000ms}, {},
                                    RunLimits{4097, std::nullopt});
  ASSERT_TRUE(sleeper.ok()) << describe(sleeper);
  EXPECT_TRUE(sleeper->limit_reached);
  EXPECT_EQ(sleeper->stdout_bytes, std::string(4097, '\0'));
  EXPECT_LT(Clock::now() - started, 10s) << "the child was not ended at the limit";

  auto under = run_with_deadlines(sh("printf 1234"), {std::nullopt, 10000ms}, {}, RunLimits{5, std::nullopt});
  ASSERT_TRUE(under.ok()) << describe(under);
  EXPECT_FALSE(under->limit_reached);
  EXPECT_EQ(under->stdout_bytes, "1234");
  EXPECT_EQ(under->exit_code(), 0);
}

TEST_F(ProcessRunnerTest, AProgressValueAboveTheLimitEndsTheRun) {
  auto started = Clock::now();
  std::vector<std::uint64_t> reported;
  auto result = run_with_deadlines_and_progress(
      sh("sleep 60"), {std::nullopt, 60000ms}, growing_probe()(), [&](std::uint64_t v) { reported.push_back(v); },
      {10ms}, RunLimits{std::nullopt, 200});
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_TRUE(result->limit_reached);
  EXPECT_NE(result->exit_code(), 0);
  ASSERT_FALSE(reported.empty());
  EXPECT_GT(reported.back(), 200u);
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST_F(ProcessRunnerTest, ExitStatusAndBothStreamsComeBackAndNonZeroIsNoError) {
  struct Case {
    const char* script;
    std::int32_t exit_code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"printf 'out'; printf 'err' >&2", 0, "out", "err"},
      {"printf 'partial'; printf 'because' >&2; exit 7", 7, "partial", "because"},
      {"printf 'x'; kill -KILL $$", platform::forced_end_status().code, "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = run_with_deadlines(sh(c.script), {std::nullopt, 10000ms});
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result->exit_code(), c.exit_code);
    EXPECT_EQ(result->stdout_bytes, c.out);
    EXPECT_EQ(result->stderr_bytes, c.err);
  }
}

TEST_F(ProcessRunnerTest, MegabytesOnBothStreamsFinishNormallyAndWhole) {
  constexpr long kLines = 150000;  // 1.5 MB on each stream
  auto started = Clock::now();
  auto result = run_with_deadlines(command(fake_child::path(), {"spew", std::to_string(kLines)}), {1000ms, 20000ms});
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(result->exit_code(), 0);
  EXPECT_TRUE(result->stdout_bytes == fake_child::expected_spew('o', kLines)) << result->stdout_bytes.size();
  EXPECT_TRUE(result->stderr_bytes == fake_child::expected_spew('e', kLines)) << result->stderr_bytes.size();
}

TEST_F(ProcessRunnerTest, MissingProgramIsASpawnFailureWithTheSystemMessage) {
  auto result = run_with_deadlines(command(path_to_utf8(temp_.path() / "no-such-program"), {}), {std::nullopt, 5000ms});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ProcessRunError::Kind::SpawnFailed);
  EXPECT_EQ(display_process_run_error(result.error()), "spawn failed: No such file or directory (os error 2)");
}

TEST(ProcessRunErrorText, EachVariantHasItsText) {
  struct Case {
    ProcessRunError error;
    const char* text;
  };
  const Case cases[] = {
      {ProcessRunError::spawn_failed("No such file or directory"), "spawn failed: No such file or directory"},
      {ProcessRunError::timed_out(DeadlineKind::Stall), "process made no progress within stall timeout"},
      {ProcessRunError::timed_out(DeadlineKind::Total), "process exceeded total deadline"},
      {ProcessRunError::wait_failed("No child processes"), "wait failed: No child processes"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_process_run_error(c.error), c.text);
}

TEST_F(ProcessRunnerTest, ADeadlineEndsTheWholeTreeNotOnlyTheChild) {
  auto pidfile = temp_.path() / "family";
  auto result =
      run_with_deadlines(command(fake_child::path(), {"family", path_to_utf8(pidfile)}), {std::nullopt, 1000ms});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), ProcessRunError::timed_out(DeadlineKind::Total));
  auto family = fake_child::read_family_pids(pidfile, 5s);
  ASSERT_EQ(family.size(), 3u);
  EXPECT_EQ(fake_child::survivors(family), std::vector<int>{});
}

TEST_F(ProcessRunnerTest, ADescendantHoldingThePipeAfterTheChildExitsCannotOutlastTheDeadline) {
  auto pidfile = temp_.path() / "sleeper";
  auto started = Clock::now();
  auto result =
      run_with_deadlines(sh("sleep 30 & echo $! > \"$1\"; echo done", {path_to_utf8(pidfile)}), {std::nullopt, 600ms});
  auto took = Clock::now() - started;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), ProcessRunError::timed_out(DeadlineKind::Total));
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 3s);
  auto sleeper = fake_child::read_family_pids(pidfile, 5s);
  ASSERT_EQ(sleeper.size(), 1u);
  EXPECT_EQ(fake_child::survivors(sleeper), std::vector<int>{});
}

TEST_F(ProcessRunnerTest, AStdinPipeIsClosedAtOnceSoAReaderSeesItsEnd) {
  auto c = sh("cat; echo end");
  c.stdin_mode = platform::StdinMode::Pipe;
  auto result = run_with_deadlines(std::move(c), {std::nullopt, 5000ms});
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result->stdout_bytes, "end\n");
}

TEST_F(ProcessRunnerTest, WatchingAChildStartedElsewhereEndsAndReapsItAtTheDeadline) {
  auto c = sh("sleep 10");
  auto child = platform::spawn_child(c);
  ASSERT_TRUE(child.ok());
  const platform::ProcessId pid = child->id();
  auto status = wait_with_deadlines(*child, {std::nullopt, 200ms}, {}, {}, {10ms});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), ProcessRunError::timed_out(DeadlineKind::Total));
  auto state = child->try_wait();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, platform::forced_end_status());
  EXPECT_FALSE(fake_child::alive(pid));
}

TEST_F(ProcessRunnerTest, DelayedRemovalDeletesTheFileOnlyAfterTheDelay) {
  auto file = temp_.path() / "signal";
  std::ofstream(file) << "restore";
  remove_file_after_delay(file, 300ms);
  EXPECT_TRUE(std::filesystem::exists(file));
  auto give_up = Clock::now() + 5s;
  while (std::filesystem::exists(file) && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace wrenlow::packages
