// The runner for every child program the package library starts and waits for: it watches the
// child under a total deadline and, for transfers, a stall deadline fed by a progress probe, ends
// the whole process tree when a deadline passes, and hands back the exit status with the complete
// standard output and standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/app_windows.h"
#include "platform/process.h"

namespace wrenlow::packages {

// Program, arguments, environment changes, working folder and standard input as the caller
// prepared them; the runner sets standard output and standard error itself.
using Command = platform::ChildCommand;

struct ProcessDeadlines {
  // The longest time without progress; only looked at when the run has a progress probe.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // The longest time the run may take, counted from just after the child was started.
  std::chrono::milliseconds total_deadline{0};
};

enum class DeadlineKind { Stall, Total };

struct ProcessRunError {
  enum class Kind { SpawnFailed, TimedOut, WaitFailed };
  Kind kind = Kind::WaitFailed;
  std::string message;                          // SpawnFailed, WaitFailed: the system's message
  DeadlineKind deadline = DeadlineKind::Total;  // TimedOut

  static ProcessRunError spawn_failed(std::string text) { return {Kind::SpawnFailed, std::move(text), {}}; }
  static ProcessRunError timed_out(DeadlineKind which) { return {Kind::TimedOut, {}, which}; }
  static ProcessRunError wait_failed(std::string text) { return {Kind::WaitFailed, std::move(text), {}}; }
  bool operator==(const ProcessRunError&) const = default;
};

std::string display_process_run_error(const ProcessRunError& error);

// The exit code in signed decimal, or "signal" for a child that was ended from outside.
std::string exit_code_or_signal(const platform::ExitStatus& status);

// Bounds on what a run may bring in. Past one of them the run is cut short: the child's tree is
// ended at once and the output read so far comes back with `limit_reached` set.
struct RunLimits {
  // Standard output is never held beyond this many bytes; reaching it ends the run.
  std::optional<std::size_t> stdout_bytes;
  // A progress probe value above this ends the run.
  std::optional<std::uint64_t> progress;
};

struct ProcessOutput {
  platform::ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // A limit of RunLimits was reached; `status` is then whatever ended the child.
  bool limit_reached = false;

  // The child's exit code; a killed child answers the code a shell reports for it, so that it
  // never reads as success (platform/process.h).
  std::int32_t exit_code() const;
};

using ProgressProbe = std::function<std::uint64_t()>;
using ProgressCallback = std::function<void(std::uint64_t)>;

struct WatchTiming {
  std::chrono::milliseconds poll_interval{50};
};

template <class T>
using RunResult = Result<T, ProcessRunError>;

RunResult<ProcessOutput> run_with_deadlines(Command command, const ProcessDeadlines& deadlines,
                                            const WatchTiming& timing = {}, const RunLimits& limits = {});

// The same run with a progress probe, called once per poll; `on_progress` hears the first value
// and then every value above the greatest seen so far.
RunResult<ProcessOutput> run_with_deadlines_and_progress(Command command, const ProcessDeadlines& deadlines,
                                                         ProgressProbe probe, ProgressCallback on_progress = {},
                                                         const WatchTiming& timing = {}, const RunLimits& limits = {});

// The watch loop both runs share, for a child started elsewhere: answers once the child has
// ended by itself; on a deadline or a failure the tree has been ended.
RunResult<platform::ExitStatus> wait_with_deadlines(platform::Child& child, const ProcessDeadlines& deadlines,
                                                    ProgressProbe probe = {}, ProgressCallback on_progress = {},
                                                    const WatchTiming& timing = {});

// Ends the child and its whole process tree and reaps it; failures inside are ignored.
void kill_process_tree(platform::Child& child);

// The outcome of watching a started app: still running (the child is the caller's from then on;
// dropping it does not end it), or ended by itself during the wait.
struct MainWindowWait {
  enum class Kind { Running, Exited };
  Kind kind = Kind::Running;
  platform::Child child;        // Running
  platform::ExitStatus status;  // Exited
};

// The give-up time and poll of the main-window wait; only tests shorten them.
struct MainWindowTiming {
  std::chrono::milliseconds give_up{30000};
  std::chrono::milliseconds poll{50};
};

// Starts the app (its output discarded) and waits until it has stayed up for `settle` free of its
// failure dialog and, when `require_main_window`, has shown its main window, both looked for in
// `windows`; a failure dialog or no main window by the give-up time ends its tree.
RunResult<MainWindowWait> wait_for_main_window(Command command, std::chrono::milliseconds settle,
                                               bool require_main_window, const platform::WindowRegistry& windows,
                                               const MainWindowTiming& timing = {});

// Removes the file after `delay` on a detached thread of its own; the outcome is ignored.
void remove_file_after_delay(std::filesystem::path path, std::chrono::milliseconds delay = std::chrono::seconds(10));

}  // namespace wrenlow::packages
