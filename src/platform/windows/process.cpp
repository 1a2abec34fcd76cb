// Starting a child with CreateProcessW and watching it: state, output pipes, standard input. Each
// child runs in a job object of its own, so that it and everything it starts end together.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/path_text.h"
#include "platform/internal/process.h"
#include "platform/process_table.h"
#include "platform/windows/child_start.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

using win32::UniqueHandle;

// The exit code a child ended from outside gets, as TerminateProcess is asked for it elsewhere.
constexpr UINT kForcedExitCode = 1;
// One read takes at most this much; a child writing without pause cannot keep the caller from
// looking at its clock.
constexpr DWORD kReadChunk = 65536;
// Pipes cannot be waited on with a time limit; they are looked at again after this pause.
constexpr auto kPipePollPause = std::chrono::milliseconds(2);

// How many bytes wait in the pipe: none when it has ended (false), a failure's text otherwise.
Result<std::optional<DWORD>> available(HANDLE pipe) {
  DWORD bytes = 0;
  if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &bytes, nullptr)) return std::optional<DWORD>(bytes);
  const DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return std::optional<DWORD>();
  return err(win32::error_text(error));
}

// Clears the kill-on-close limit, so that closing the last handle on the job leaves its
// processes running.
void release_job(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

}  // namespace

struct Child::State {
  struct Pipe {
    UniqueHandle handle;
    std::string data;
    std::size_t left = static_cast<std::size_t>(-1);  // bytes still to be read
  };

  // Reads one chunk from each pipe that has something; answers how many pipes had something or
  // reached their end.
  Result<int> read_available();
  // Waits up to `timeout_ms` for output and reads what came.
  Result<int> poll_pipes(int timeout_ms);
  ExitStatus status_of(DWORD code) const {
    return killed && code == kForcedExitCode ? forced_end_status() : ExitStatus::exited(static_cast<int>(code));
  }
  Status<> reap(DWORD timeout_ms);
  bool any_pipe_open() const { return out_pipe.handle.valid() || err_pipe.handle.valid(); }

  UniqueHandle process;
  UniqueHandle job;
  DWORD pid = 0;
  bool killed = false;
  std::optional<ExitStatus> status;
  UniqueHandle stdin_pipe;
  Pipe out_pipe;
  Pipe err_pipe;
};

ExitStatus forced_end_status() { return ExitStatus::killed(static_cast<int>(kForcedExitCode)); }

Result<Child> spawn_child(const ChildCommand& command) {
  win32::ChildStart start;
  WRENLOW_TRY_STATUS(start.set_program(command.program));
  start.arguments = command.args;
  start.env = command.env;
  start.cwd = command.cwd;
  start.creation = command.creation;

  UniqueHandle stdin_ours, stdout_ours, stderr_ours;
  switch (command.stdin_mode) {
    case StdinMode::Inherit:
      WRENLOW_TRY_STATUS(start.inherit_stream(STD_INPUT_HANDLE, 0));
      break;
    case StdinMode::Null:
      WRENLOW_TRY_STATUS(start.null_stream(0));
      break;
    case StdinMode::Pipe:
      WRENLOW_TRY(stdin_ours, start.pipe_stream(0));
      break;
  }
  auto route_output = [&](OutputMode mode, DWORD standard, int slot) -> Result<UniqueHandle> {
    switch (mode) {
      case OutputMode::Inherit:
        WRENLOW_TRY_STATUS(start.inherit_stream(standard, slot));
        break;
      case OutputMode::Discard:
        WRENLOW_TRY_STATUS(start.null_stream(slot));
        break;
      case OutputMode::Pipe:
        return start.pipe_stream(slot);
    }
    return UniqueHandle();
  };
  WRENLOW_TRY(stdout_ours, route_output(command.stdout_mode, STD_OUTPUT_HANDLE, 1));
  WRENLOW_TRY(stderr_ours, route_output(command.stderr_mode, STD_ERROR_HANDLE, 2));

  WRENLOW_TRY(win32::StartedChild started, start.run());

  Child child;
  auto& s = *child.state_;
  s.process = std::move(started.process);
  s.job = std::move(started.job);
  s.pid = started.pid;
  s.stdin_pipe = std::move(stdin_ours);
  s.out_pipe.handle = std::move(stdout_ours);
  if (command.stdout_limit) s.out_pipe.left = *command.stdout_limit;
  s.err_pipe.handle = std::move(stderr_ours);
  return child;
}

void Child::let_go(State& s) {
  s.stdin_pipe.reset();
  s.out_pipe.handle.reset();
  s.err_pipe.handle.reset();
  // A child still running when nobody watches it any more goes on by itself, as on POSIX.
  if (s.job && !s.status) release_job(s.job.get());
}

Child::Child() : state_(std::make_unique<State>()) {}
Child::Child(Child&& other) noexcept : state_(std::move(other.state_)) {}
Child::~Child() {
  if (state_) let_go(*state_);
}

ProcessId Child::id() const {
  if (!state_ || state_->pid == 0) return ProcessId{};
  return ProcessId{static_cast<std::uint32_t>(state_->pid)};
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (!state_ || !state_->process) return err(win32::error_text(ERROR_INVALID_HANDLE));
  State& s = *state_;
  if (s.status) return s.status;
  const DWORD waited = ::WaitForSingleObject(s.process.get(), 0);
  if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
  if (waited != WAIT_OBJECT_0) return err(win32::last_error_text());
  DWORD code = 0;
  if (!::GetExitCodeProcess(s.process.get(), &code)) return err(win32::last_error_text());
  s.status = s.status_of(code);
  return s.status;
}

Status<> Child::State::reap(DWORD timeout_ms) {
  const DWORD waited = ::WaitForSingleObject(process.get(), timeout_ms);
  if (waited == WAIT_TIMEOUT) return err(win32::error_text(ERROR_TIMEOUT));
  if (waited != WAIT_OBJECT_0) return err(win32::last_error_text());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return err(win32::last_error_text());
  status = status_of(code);
  return {};
}

Result<int> Child::State::read_available() {
  int ready = 0;
  char buffer[kReadChunk];
  for (Pipe* pipe : {&out_pipe, &err_pipe}) {
    if (!pipe->handle) continue;
    WRENLOW_TRY(std::optional<DWORD> bytes, available(pipe->handle.get()));
    if (!bytes) {
      pipe->handle.reset();
      ++ready;
      continue;
    }
    if (*bytes == 0) continue;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>({*bytes, sizeof buffer, pipe->left}));
    DWORD read = 0;
    if (!::ReadFile(pipe->handle.get(), buffer, wanted, &read, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_BROKEN_PIPE) return err(win32::error_text(error));
      pipe->handle.reset();
    } else {
      pipe->data.append(buffer, read);
      pipe->left -= read;
      if (pipe->left == 0) pipe->handle.reset();
    }
    ++ready;
  }
  return ready;
}

Result<int> Child::State::poll_pipes(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!any_pipe_open()) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return 0;
  }
  for (;;) {
    WRENLOW_TRY(int ready, read_available());
    if (ready > 0 || !any_pipe_open()) return ready;
    const int left = internal::remaining_ms(deadline);
    if (left == 0) return 0;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kPipePollPause, std::chrono::milliseconds(left)));
  }
}

bool Child::pipes_open() const { return state_ && state_->any_pipe_open(); }

Result<int> Child::poll_pipes(int timeout_ms) { return state_->poll_pipes(timeout_ms); }

Status<> Child::reap_blocking() { return state_->reap(INFINITE); }

std::string* Child::output_buffer(bool standard_output) {
  if (!state_) return nullptr;
  return standard_output ? &state_->out_pipe.data : &state_->err_pipe.data;
}

std::string internal::no_child_text() { return win32::error_text(ERROR_INVALID_HANDLE); }

Status<> Child::write_stdin(std::string_view bytes) {
  if (!state_ || !state_->stdin_pipe) return err(win32::error_text(ERROR_INVALID_HANDLE));
  State& s = *state_;
  // An anonymous pipe's write blocks while the pipe is full: it runs on a thread of its own while
  // this one reads the child's output, so a child that echoes its input cannot deadlock with us.
  std::atomic<bool> done{false};
  DWORD write_error = ERROR_SUCCESS;
  const HANDLE pipe = s.stdin_pipe.get();
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), kReadChunk));
      if (!::WriteFile(pipe, rest.data(), piece, &written, nullptr)) {
        write_error = ::GetLastError();
        break;
      }
      rest.remove_prefix(written);
    }
    done = true;
  });
  std::optional<std::string> read_error;
  while (!done) {
    if (read_error || !s.any_pipe_open()) {
      std::this_thread::sleep_for(kPipePollPause);
      continue;
    }
    Result<int> polled = s.poll_pipes(5);
    if (!polled.ok()) read_error = std::move(polled).error();
  }
  writer.join();
  if (write_error != ERROR_SUCCESS) return err(win32::error_text(write_error));
  if (read_error) return err(std::move(*read_error));
  return {};
}

namespace internal {

namespace {
HANDLE as_handle(OutputPipeTraits::Native native) { return reinterpret_cast<HANDLE>(native); }
}  // namespace

OutputPipeTraits::Native OutputPipeTraits::none() noexcept {
  return reinterpret_cast<Native>(win32::KernelHandleTraits::none());
}
bool OutputPipeTraits::valid(Native native) noexcept { return win32::KernelHandleTraits::valid(as_handle(native)); }
void OutputPipeTraits::close(Native native) noexcept { win32::KernelHandleTraits::close(as_handle(native)); }

}  // namespace internal

Result<ChildOutputPipe::ReadState> ChildOutputPipe::read_from_pipe(std::string& out,
                                                                   std::chrono::steady_clock::time_point deadline) {
  internal::OwnedOutputPipe& pipe = state_->pipe;
  while (pipe) {
    const HANDLE handle = reinterpret_cast<HANDLE>(pipe.get());
    WRENLOW_TRY(std::optional<DWORD> bytes, available(handle));
    if (!bytes) {
      pipe.reset();
      break;
    }
    if (*bytes > 0) {
      char buffer[8192];
      DWORD read = 0;
      if (!::ReadFile(handle, buffer, std::min<DWORD>(*bytes, sizeof buffer), &read, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_BROKEN_PIPE) return err(win32::error_text(error));
        pipe.reset();
        break;
      }
      out.append(buffer, read);
      return ReadState::Data;
    }
    if (std::chrono::steady_clock::now() >= deadline) return ReadState::TimedOut;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        kPipePollPause, std::chrono::milliseconds(std::max(1, internal::remaining_ms(deadline)))));
  }
  return ReadState::End;
}

ChildOutputPipe Child::hand_over_pipe(bool standard_output) {
  ChildOutputPipe pipe;
  if (!state_) return pipe;
  State::Pipe& from = standard_output ? state_->out_pipe : state_->err_pipe;
  pipe.state_->pipe.reset(reinterpret_cast<std::intptr_t>(from.handle.release()));
  pipe.state_->pending = std::exchange(from.data, std::string());
  return pipe;
}

void Child::close_stdin() {
  if (state_) state_->stdin_pipe.reset();
}

void Child::kill_tree() {
  if (!state_ || !state_->process) return;
  State& s = *state_;
  // Without a job (the system refused to nest one) the descendants are found in the process table
  // while the child still stands.
  std::vector<ProcessId> family;
  if (!s.job && !s.status) family = process_descendants(ProcessId{s.pid});
  if (!s.status) {
    s.killed = true;
    ::TerminateProcess(s.process.get(), kForcedExitCode);
    // The system's own tool ends the tree under the child's number, hidden and unheard.
    if (Result<ChildCommand> taskkill = win32::taskkill_command({"/PID", std::to_string(s.pid), "/T", "/F"});
        taskkill.ok()) {
      taskkill->stdout_mode = OutputMode::Discard;
      taskkill->stderr_mode = OutputMode::Discard;
      if (Result<Child> started = spawn_child(*taskkill); started.ok()) (void)started->wait();
    }
  }
  // Whatever taskkill did not reach: its walk follows parent numbers, so a descendant whose parent
  // had already ended is not found. The job holds every descendant (none may break away from it),
  // also those of a child that has ended already.
  if (s.job) ::TerminateJobObject(s.job.get(), kForcedExitCode);
  for (ProcessId descendant : family) {
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, descendant.value));
    if (process) ::TerminateProcess(process.get(), kForcedExitCode);
  }
  if (s.status) return;
  constexpr DWORD kReapLimitMs = 10000;
  (void)s.reap(kReapLimitMs);
}

// Writing to a pipe whose reader is gone fails with ERROR_NO_DATA here; there is no signal.
void ignore_broken_pipe_signal() {}

}  // namespace wrenlow::platform
