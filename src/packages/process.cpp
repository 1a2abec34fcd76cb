#include "packages/process.h"

#include <algorithm>
#include <thread>

#include "packages/windows_process.h"

namespace wrenlow::packages {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait between polls looks whether the child has ended.
constexpr std::chrono::milliseconds kExitCheck{5};

// Answers true when the run must end now for having brought in too much.
using LimitCheck = std::function<bool()>;

RunResult<platform::ExitStatus> watch(platform::Child& child, const ProcessDeadlines& deadlines,
                                      const ProgressProbe& probe, const ProgressCallback& on_progress,
                                      Clock::time_point start, const WatchTiming& timing,
                                      std::optional<std::uint64_t> progress_limit = {},
                                      const LimitCheck& over_limit = {}, bool* limit_hit = nullptr) {
  // The child is ended where the limit is seen; the status it then has is the run's.
  auto cut_short = [&]() -> RunResult<platform::ExitStatus> {
    if (limit_hit) *limit_hit = true;
    kill_process_tree(child);
    auto state = child.try_wait();
    if (state.ok() && *state) return **state;
    return platform::forced_end_status();
  };
  std::uint64_t greatest = 0;
  auto last_progress = start;
  if (probe) {
    greatest = probe();
    last_progress = Clock::now();
    // The first report comes before any poll: a resumed transfer shows what it already has.
    if (on_progress) on_progress(probe());
    if (progress_limit && greatest > *progress_limit) return cut_short();
  }
  for (;;) {
    auto state = child.try_wait();
    if (!state.ok()) {
      kill_process_tree(child);
      return err(ProcessRunError::wait_failed(state.error()));
    }
    if (*state) return **state;

    // The total deadline is looked at before the probe, so it wins when both pass in one poll.
    if (Clock::now() - start >= deadlines.total_deadline) {
      kill_process_tree(child);
      return err(ProcessRunError::timed_out(DeadlineKind::Total));
    }
    if (probe) {
      std::uint64_t value = probe();
      if (value > greatest) {
        // Only a new maximum is progress: a value that fell (a truncated partial file) must not
        // reset the stall clock.
        greatest = value;
        last_progress = Clock::now();
        if (on_progress) on_progress(value);
        if (progress_limit && value > *progress_limit) return cut_short();
      } else if (deadlines.stall_timeout && Clock::now() - last_progress >= *deadlines.stall_timeout) {
        kill_process_tree(child);
        return err(ProcessRunError::timed_out(DeadlineKind::Stall));
      }
    }

    // Waiting between polls is spent reading both pipes: a child that writes more than a pipe
    // holds would otherwise block in its write and only a deadline would end it. The wait ends
    // early when the child ends, as a wait on a process handle would, so that a short transfer
    // is not lengthened by most of a poll.
    const auto next_poll = Clock::now() + timing.poll_interval;
    for (auto left = next_poll - Clock::now(); left > Clock::duration::zero(); left = next_poll - Clock::now()) {
      auto drained = child.drain_for(std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kExitCheck));
      if (!drained.ok()) {
        kill_process_tree(child);
        return err(ProcessRunError::wait_failed(drained.error()));
      }
      if (over_limit && over_limit()) return cut_short();
      auto ended = child.try_wait();
      if (!ended.ok() || *ended) break;
    }
  }
}

RunResult<ProcessOutput> run(Command command, const ProcessDeadlines& deadlines, const ProgressProbe& probe,
                             const ProgressCallback& on_progress, const WatchTiming& timing, const RunLimits& limits) {
  command.stdout_mode = platform::OutputMode::Pipe;
  command.stderr_mode = platform::OutputMode::Pipe;
  // The handle stops reading at the limit, so no more than that is ever held here.
  command.stdout_limit = limits.stdout_bytes;
  // This thread waits for the child to the end; should the program die meanwhile, a curl left
  // behind would go on writing the partial file that the next download resumes.
  command.ends_with_program = true;
  auto child = platform::spawn_child(command);
  if (!child.ok()) return err(ProcessRunError::spawn_failed(child.error()));
  auto start = Clock::now();
  // The runner has no input to give: a child reading a pipe nobody writes would wait for ever.
  if (command.stdin_mode == platform::StdinMode::Pipe) child->close_stdin();

  std::string out;
  LimitCheck over_limit;
  if (limits.stdout_bytes) {
    over_limit = [&] {
      out += child->take_stdout();
      return out.size() >= *limits.stdout_bytes;
    };
  }
  bool limit_hit = false;
  WRENLOW_TRY(auto status,
              watch(*child, deadlines, probe, on_progress, start, timing, limits.progress, over_limit, &limit_hit));

  // The rest of the output is read within what is left of the total deadline: a descendant that
  // outlives the child and keeps a pipe open must not hold the caller for ever. Whatever of the
  // tree is still reachable is ended then, as at any deadline.
  auto complete = child->drain_until(start + deadlines.total_deadline);
  if (!complete.ok()) {
    kill_process_tree(*child);
    return err(ProcessRunError::wait_failed(complete.error()));
  }
  if (!*complete) {
    kill_process_tree(*child);
    return err(ProcessRunError::timed_out(DeadlineKind::Total));
  }
  out += child->take_stdout();
  if (limits.stdout_bytes && out.size() >= *limits.stdout_bytes) limit_hit = true;
  return ProcessOutput{status, std::move(out), child->take_stderr(), limit_hit};
}

}  // namespace

std::string exit_code_or_signal(const platform::ExitStatus& status) {
  return status.kind == platform::ExitStatus::Kind::Killed ? std::string("signal") : std::to_string(status.code);
}

std::string display_process_run_error(const ProcessRunError& error) {
  switch (error.kind) {
    case ProcessRunError::Kind::SpawnFailed:
      return "spawn failed: " + error.message;
    case ProcessRunError::Kind::TimedOut:
      return error.deadline == DeadlineKind::Stall ? "process made no progress within stall timeout"
                                                   : "process exceeded total deadline";
    case ProcessRunError::Kind::WaitFailed:
      return "wait failed: " + error.message;
  }
  return "wait failed: " + error.message;
}

std::int32_t ProcessOutput::exit_code() const { return status.code; }

RunResult<ProcessOutput> run_with_deadlines(Command command, const ProcessDeadlines& deadlines,
                                            const WatchTiming& timing, const RunLimits& limits) {
  return run(std::move(command), deadlines, {}, {}, timing, limits);
}

RunResult<ProcessOutput> run_with_deadlines_and_progress(Command command, const ProcessDeadlines& deadlines,
                                                         ProgressProbe probe, ProgressCallback on_progress,
                                                         const WatchTiming& timing, const RunLimits& limits) {
  return run(std::move(command), deadlines, probe, on_progress, timing, limits);
}

RunResult<platform::ExitStatus> wait_with_deadlines(platform::Child& child, const ProcessDeadlines& deadlines,
                                                    ProgressProbe probe, ProgressCallback on_progress,
                                                    const WatchTiming& timing) {
  return watch(child, deadlines, probe, on_progress, Clock::now(), timing);
}

// Ending only the root would leave its descendants running (and holding its pipes). Here the
// descendants are collected before anything is killed, then the child's group and each of them
// are killed; the Windows form of the same operation is TerminateProcess followed by
// "taskkill /PID <pid> /T /F".
void kill_process_tree(platform::Child& child) { child.kill_tree(); }

void remove_file_after_delay(std::filesystem::path path, std::chrono::milliseconds delay) {
  try {
    std::thread([path = std::move(path), delay] {
      std::this_thread::sleep_for(delay);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }).detach();
  } catch (...) {
    // No thread, no removal: the outcome is ignored either way.
  }
}

RunResult<MainWindowWait> wait_for_main_window(Command command, std::chrono::milliseconds settle,
                                               bool require_main_window, const platform::WindowRegistry& windows,
                                               const MainWindowTiming& timing) {
  command.stdout_mode = platform::OutputMode::Discard;
  command.stderr_mode = platform::OutputMode::Discard;
  auto child = platform::spawn_child(command);
  if (!child.ok()) return err(ProcessRunError::spawn_failed(child.error()));
  const auto start = Clock::now();
  const auto settled = start + settle;
  const auto give_up = start + timing.give_up;
  for (;;) {
    auto state = child->try_wait();
    if (!state.ok()) {
      kill_process_tree(*child);
      return err(ProcessRunError::wait_failed(state.error()));
    }
    if (*state) {
      MainWindowWait outcome;
      outcome.kind = MainWindowWait::Kind::Exited;
      outcome.status = **state;
      return outcome;
    }
    StartupWindowProbe probe;
    probe.pid = child->id().value;
    find_startup_windows(windows, probe);
    if (probe.failure_text) {
      kill_process_tree(*child);
      return err(ProcessRunError::wait_failed("Codex startup dialog: " + *probe.failure_text));
    }
    const auto now = Clock::now();
    if (now >= settled && (probe.main_window_shown || !require_main_window)) {
      MainWindowWait outcome;
      outcome.kind = MainWindowWait::Kind::Running;
      outcome.child = std::move(*child);
      return outcome;
    }
    if (!(now < settled && !require_main_window) && now >= give_up) {
      kill_process_tree(*child);
      return err(ProcessRunError::wait_failed("Codex did not open its main window within 30 seconds"));
    }
    std::this_thread::sleep_for(timing.poll);
  }
}

}  // namespace wrenlow::packages
