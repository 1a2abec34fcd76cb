// Child processes (the process table is process_table.h).
//
// A child is started from an argument vector (never through a shell) in a process group of its own,
// so that it and everything it starts can be ended together. Its standard output and error, when
// piped, are read by whoever watches it (`drain_for`, `drain_until`, `wait`), so a child that writes
// more than a pipe holds never stalls on a full pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process_id.h"

namespace wrenlow::platform {

enum class StdinMode {
  Inherit,  // the child reads this program's own standard input
  Null,     // the child reads an empty stream
  Pipe,     // the caller writes through `Child::write_stdin` and ends it with `close_stdin`
};

enum class OutputMode {
  Inherit,  // the child writes to this program's own stream
  Pipe,     // collected by the handle
  Discard,
};

// One change to the child's environment: set `name` to `value`, or remove it when `value` is empty.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

// How the system creates the child, in the terms of Windows' creation options. A POSIX child never
// opens a console window, and always leads a process group of its own (so that its tree can be
// ended together): neither field changes anything there.
struct ChildCreation {
  // A console program gets no console window (CREATE_NO_WINDOW); off, it is created the system's
  // default way (it shares this program's console, or opens one of its own when there is none).
  bool no_window = true;
  // The child leads a new process group, so that a Ctrl+C or Ctrl+Break of this program's console
  // never reaches it (CREATE_NEW_PROCESS_GROUP).
  bool new_process_group = false;
};

struct ChildCommand {
  // A name without '/' is looked up in this program's PATH.
  std::string program;
  std::vector<std::string> args;  // passed verbatim after the program name
  std::vector<EnvChange> env;     // applied in order on top of this program's environment
  std::optional<std::filesystem::path> cwd;
  StdinMode stdin_mode = StdinMode::Inherit;
  OutputMode stdout_mode = OutputMode::Inherit;
  OutputMode stderr_mode = OutputMode::Inherit;
  // Piped standard output is read up to this many bytes; then the handle closes its end, so the
  // child's next write fails instead of the caller holding more than it wants.
  std::optional<std::size_t> stdout_limit;
  ChildCreation creation;
  // The child must not outlive this program, however the program ends (killed included): a
  // download left running by a killed program would go on writing the file the next start
  // resumes. Only for a child whose starting thread waits for it to end. Windows: every child
  // sits in a job that ends it with the program while its handle is held, so nothing more is
  // needed there; POSIX: the parent-death signal, which follows the starting thread.
  bool ends_with_program = false;
};

// How a child ended: by itself (`Exited`), or ended from outside (`Killed`). `code` is the exit
// code; for a killed child it is the code a shell reports for one, so that it never reads as
// success (on this platform 128 plus the number of the signal that ended it).
struct ExitStatus {
  enum class Kind { Exited, Killed };
  Kind kind = Kind::Exited;
  int code = 0;

  static ExitStatus exited(int c) { return {Kind::Exited, c}; }
  static ExitStatus killed(int c) { return {Kind::Killed, c}; }
  bool operator==(const ExitStatus&) const = default;
};

// How a process ended by `Child::kill_tree` or `end_process_tree` reads.
ExitStatus forced_end_status();

// One output pipe of a child, taken out of its handle so that it can be read on its own (on
// another thread, line by line, with a deadline per read). Move-only; dropping it closes the pipe.
class ChildOutputPipe {
 public:
  enum class ReadState {
    Data,      // bytes were appended
    End,       // the child closed its end (or there is no pipe)
    TimedOut,  // nothing arrived before the deadline
  };

  ChildOutputPipe();
  ChildOutputPipe(ChildOutputPipe&& other) noexcept;
  ChildOutputPipe& operator=(ChildOutputPipe&& other) noexcept;
  ChildOutputPipe(const ChildOutputPipe&) = delete;
  ChildOutputPipe& operator=(const ChildOutputPipe&) = delete;
  ~ChildOutputPipe();

  // Waits until `deadline` for the child to write and appends what one read gives to `out`.
  // Whatever the handle had already read before the pipe was taken comes first.
  Result<ReadState> read_until(std::string& out, std::chrono::steady_clock::time_point deadline);

 private:
  friend class Child;
  // The system's side of the pipe, which each system's body defines with `read_from_pipe`.
  struct State;
  // Waits until `deadline` for the child to write and appends what one read gives to `out`.
  Result<ReadState> read_from_pipe(std::string& out, std::chrono::steady_clock::time_point deadline);
  // Output read before the pipe was handed over, still to be answered; none without a pipe.
  std::string* pending_output();
  std::unique_ptr<State> state_;
};

// A started child. Move-only; dropping a handle closes its pipes and does not end the child
// (a child still running then is reaped in the background when it ends).
class Child {
 public:
  Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The child's number in the process table (0 for a handle without a child).
  ProcessId id() const;

  // The child's state without waiting: empty while it runs. Once it has ended the same status is
  // answered again. Only this child is ever waited for.
  Result<std::optional<ExitStatus>> try_wait();

  // Waits for the child to end, reading its piped output meanwhile.
  Result<ExitStatus> wait();

  // Reads whatever the child writes for `period` (sleeps when nothing is piped).
  Status<> drain_for(std::chrono::milliseconds period);

  // Reads the piped output until both pipes reach their end or `deadline` passes; what is already
  // waiting in a pipe is read even when the deadline is past. True when both pipes reached their
  // end: a descendant that keeps a pipe open makes this answer false at the deadline.
  Result<bool> drain_until(std::chrono::steady_clock::time_point deadline);

  // The output read so far, handed over (the handle's buffer is emptied).
  std::string take_stdout();
  std::string take_stderr();

  // Hands a piped output stream over to be read apart from the handle, which reads it no more.
  // A stream that is not piped, or was taken already, gives a pipe that reads as ended.
  ChildOutputPipe take_stdout_pipe();
  ChildOutputPipe take_stderr_pipe();

  // Writes all of `bytes` to the child's standard input (StdinMode::Pipe), reading its output
  // while the pipe is full so that a child echoing its input cannot deadlock with us.
  Status<> write_stdin(std::string_view bytes);
  void close_stdin();

  // Ends the child and everything it started: the descendants are collected from the process
  // table (frozen while that happens so none can slip away by forking), then the child's group,
  // every descendant and every group led by one of them are killed, and the child is reaped.
  // Every failure inside is ignored. For a child that has already been reaped only its former
  // process group can still be reached.
  void kill_tree();

 private:
  friend Result<Child> spawn_child(const ChildCommand& command);
  ChildOutputPipe hand_over_pipe(bool standard_output);

  // The system's side of the child: its number, its pipes and their buffers. Each system's body
  // defines it and the few calls below, which the shared half of the handle makes on it.
  struct State;
  bool pipes_open() const;
  // Waits up to `timeout_ms` for output and reads what came; answers how many pipes had something.
  Result<int> poll_pipes(int timeout_ms);
  // Blocks until the child has ended and records its status.
  Status<> reap_blocking();
  // The output read so far from one stream; none for a handle without a child.
  std::string* output_buffer(bool standard_output);
  // What letting a handle go does on each system: our ends of the pipes closed, a child still
  // running left to end by itself.
  static void let_go(State& state);
  std::unique_ptr<State> state_;
};

// Starts the child. The error is the system's text for why it could not start (a missing program,
// an unreadable working folder, ...).
Result<Child> spawn_child(const ChildCommand& command);

// Writing to a pipe whose reader is gone must fail with an error, not end the program. Called once
// by the process entry before any thread starts.
void ignore_broken_pipe_signal();

}  // namespace wrenlow::platform
