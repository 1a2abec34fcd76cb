// Starting a child with posix_spawn and watching it: state, output pipes, standard input.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/os_error.h"
#include "platform/internal/process.h"
#include "platform/posix/process_tree_kill.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

extern char** environ;

namespace wrenlow::platform {
namespace {

// A shell reports a child ended by a signal as 128 plus the signal's number.
constexpr int kSignalCodeBase = 128;

ExitStatus decode_wait_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus::killed(kSignalCodeBase + WTERMSIG(status));
  return ExitStatus::exited(WEXITSTATUS(status));
}

std::vector<std::string> merged_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& change : changes) {
    std::string prefix = change.name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) env.push_back(prefix + *change.value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
};

// Pipes are close-on-exec from birth so that a child started at the same time by another thread
// never inherits our ends; a lingering copy would keep the pipe from ever reaching its end.
Status<> make_pipe(UniqueFd (&ends)[2]) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return err(os_error_text(errno));
  ends[0].reset(p[0]);
  ends[1].reset(p[1]);
  return {};
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

struct Child::State {
  struct Pipe {
    UniqueFd fd;
    std::string data;
    std::size_t left = static_cast<std::size_t>(-1);  // bytes still to be read
  };

  // Waits up to `timeout_ms` (-1: no limit) for output, or for `writable_fd` to take more input,
  // and reads one chunk from each pipe that has something. Answers how many descriptors were ready.
  Result<int> poll_pipes(int timeout_ms, int writable_fd = -1);
  // Blocks until the child has ended and records its status.
  Status<> reap();
  bool any_pipe_open() const { return out_pipe.fd.valid() || err_pipe.fd.valid(); }

  pid_t pid = -1;
  std::optional<ExitStatus> status;
  UniqueFd stdin_fd;
  Pipe out_pipe;
  Pipe err_pipe;
};

ExitStatus forced_end_status() { return ExitStatus::killed(kSignalCodeBase + SIGKILL); }

namespace {

// What the child's standard streams become, in order: /dev/null opened with `open_flags`, or a
// copy of `dup_from`.
struct StreamStep {
  int target = -1;
  int dup_from = -1;
  int open_flags = -1;
};

constexpr const char* kDevNull = "/dev/null";

// The PATH search posix_spawnp makes (this program's PATH, not the child's), done before the
// fork because nothing that allocates may run in the child of a threaded program.
Result<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = ::getenv("PATH");
  const std::string folders = path ? path : "/bin:/usr/bin";
  int first_error = ENOENT;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t colon = folders.find(':', begin);
    std::string folder = folders.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno == EACCES && ::access(candidate.c_str(), F_OK) == 0) first_error = EACCES;
    if (colon == std::string::npos) break;
    begin = colon + 1;
  }
  return err(os_error_text(first_error));
}

// fork and exec, for a child that must end with this program: the parent-death signal can only
// be asked for by the child itself, which posix_spawn gives no room to do. Between the fork and
// the exec only async-signal-safe calls run; a failure there comes back as its errno through a
// close-on-exec pipe, like posix_spawn's own report.
Result<pid_t> fork_bound_child(const std::string& program, const std::optional<std::filesystem::path>& cwd,
                               const std::vector<StreamStep>& steps, char* const* argv, char* const* envp) {
  WRENLOW_TRY(std::string path, find_program(program));
  UniqueFd report[2];
  WRENLOW_TRY_STATUS(make_pipe(report));
  const pid_t parent = ::getpid();
  // No handler of ours may run in the child before the exec resets them.
  sigset_t all, previous, empty;
  sigfillset(&all);
  sigemptyset(&empty);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto fail = [&](int code) {
      while (::write(report[1].get(), &code, sizeof code) < 0 && errno == EINTR) {
      }
      ::_exit(127);
    };
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fallback, nullptr);
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The program may have ended between the fork and the request: then nobody waits for us.
    if (::getppid() != parent) ::_exit(127);
    if (cwd && ::chdir(cwd->c_str()) != 0) fail(errno);
    for (const StreamStep& step : steps) {
      int from = step.dup_from;
      if (step.open_flags >= 0) {
        from = ::open(kDevNull, step.open_flags);
        if (from < 0) fail(errno);
      }
      if (::dup2(from, step.target) < 0) fail(errno);
    }
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(path.c_str(), argv, envp);
    fail(errno);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return err(os_error_text(fork_error));
  // Also from here, so that a kill of the group right after the return reaches it.
  ::setpgid(pid, pid);
  report[1].reset();
  int code = 0;
  ssize_t got;
  do {
    got = ::read(report[0].get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return err(os_error_text(code));
  }
  return pid;
}

}  // namespace

Result<Child> spawn_child(const ChildCommand& command) {
  std::vector<std::string> argv_strings{command.program};
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_strings);
  auto env_strings = merged_environment(command.env);
  auto envp = pointers(env_strings);

  // Whatever is not handed over to the child handle is closed on return.
  UniqueFd in[2], out[2], errp[2];
  std::vector<StreamStep> steps;
  switch (command.stdin_mode) {
    case StdinMode::Inherit:
      break;
    case StdinMode::Null:
      steps.push_back({0, -1, O_RDONLY});
      break;
    case StdinMode::Pipe:
      WRENLOW_TRY_STATUS(make_pipe(in));
      steps.push_back({0, in[0].get(), -1});
      break;
  }
  auto route_output = [&](OutputMode mode, UniqueFd(&ends)[2], int target) -> Status<> {
    switch (mode) {
      case OutputMode::Inherit:
        break;
      case OutputMode::Discard:
        steps.push_back({target, -1, O_WRONLY});
        break;
      case OutputMode::Pipe:
        WRENLOW_TRY_STATUS(make_pipe(ends));
        steps.push_back({target, ends[1].get(), -1});
        break;
    }
    return {};
  };
  WRENLOW_TRY_STATUS(route_output(command.stdout_mode, out, 1));
  WRENLOW_TRY_STATUS(route_output(command.stderr_mode, errp, 2));

  pid_t pid = -1;
  if (command.ends_with_program) {
    WRENLOW_TRY(pid, fork_bound_child(command.program, command.cwd, steps, argv.data(), envp.data()));
  } else {
    SpawnActions spawn;
    if (command.cwd) ::posix_spawn_file_actions_addchdir_np(&spawn.actions, command.cwd->c_str());
    for (const StreamStep& step : steps) {
      if (step.open_flags >= 0) {
        ::posix_spawn_file_actions_addopen(&spawn.actions, step.target, kDevNull, step.open_flags, 0);
      } else {
        ::posix_spawn_file_actions_adddup2(&spawn.actions, step.dup_from, step.target);
      }
    }
    // Own process group, so the whole family can be signalled at once. A disposition of SIG_IGN
    // survives exec, and this program ignores SIGPIPE: the child gets the default back, and a
    // clear signal mask whatever the starting thread had blocked.
    ::posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&spawn.attr, 0);
    sigset_t mask;
    sigemptyset(&mask);
    ::posix_spawnattr_setsigmask(&spawn.attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    int rc = ::posix_spawnp(&pid, command.program.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
    if (rc != 0) return err(os_error_text(rc));
  }

  Child child;
  child.state_->pid = pid;
  child.state_->stdin_fd = std::move(in[1]);
  child.state_->out_pipe.fd = std::move(out[0]);
  if (command.stdout_limit) child.state_->out_pipe.left = *command.stdout_limit;
  child.state_->err_pipe.fd = std::move(errp[0]);
  for (const UniqueFd* fd : {&child.state_->stdin_fd, &child.state_->out_pipe.fd, &child.state_->err_pipe.fd}) {
    if (fd->valid()) set_nonblocking(fd->get());
  }
  return child;
}

Child::Child() : state_(std::make_unique<State>()) {}
Child::Child(Child&& other) noexcept : state_(std::move(other.state_)) {}
Child::~Child() {
  if (state_) let_go(*state_);
}

void Child::let_go(State& s) {
  s.stdin_fd.reset();
  s.out_pipe.fd.reset();
  s.err_pipe.fd.reset();
  if (s.pid <= 0 || s.status) return;
  int status = 0;
  if (::waitpid(s.pid, &status, WNOHANG) != 0) return;
  // Still running and nobody will ask again: reap it when it ends rather than leave a zombie.
  try {
    std::thread([pid = s.pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
}

ProcessId Child::id() const {
  if (!state_ || state_->pid <= 0) return ProcessId{};
  return ProcessId{static_cast<std::uint32_t>(state_->pid)};
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (!state_) return err(os_error_text(ECHILD));
  State& s = *state_;
  if (s.status) return s.status;
  if (s.pid <= 0) return err(os_error_text(ECHILD));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(s.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return err(os_error_text(errno));
  if (r == 0) return std::optional<ExitStatus>{};
  s.status = decode_wait_status(status);
  return s.status;
}

Status<> Child::State::reap() {
  int wait_status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &wait_status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return err(os_error_text(errno));
  status = decode_wait_status(wait_status);
  return {};
}

Result<int> Child::State::poll_pipes(int timeout_ms, int writable_fd) {
  pollfd fds[3];
  Pipe* owners[3] = {nullptr, nullptr, nullptr};
  nfds_t count = 0;
  for (Pipe* pipe : {&out_pipe, &err_pipe}) {
    if (!pipe->fd.valid()) continue;
    fds[count] = {pipe->fd.get(), POLLIN, 0};
    owners[count++] = pipe;
  }
  if (writable_fd >= 0) fds[count++] = {writable_fd, POLLOUT, 0};
  if (count == 0) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return 0;
  }
  int ready = ::poll(fds, count, timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    return err(os_error_text(errno));
  }
  // One chunk per pipe and pass, so that a child writing without pause cannot keep the caller
  // from looking at its clock.
  char buf[65536];
  for (nfds_t i = 0; i < count; ++i) {
    Pipe* pipe = owners[i];
    if (!pipe || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(pipe->fd.get(), buf, std::min(sizeof buf, pipe->left));
    if (n > 0) {
      pipe->data.append(buf, static_cast<size_t>(n));
      pipe->left -= static_cast<size_t>(n);
      if (pipe->left == 0) pipe->fd.reset();
    } else if (n == 0) {
      pipe->fd.reset();
    } else if (errno != EAGAIN && errno != EINTR) {
      return err(os_error_text(errno));
    }
  }
  return ready;
}

bool Child::pipes_open() const { return state_ && state_->any_pipe_open(); }

Result<int> Child::poll_pipes(int timeout_ms) { return state_->poll_pipes(timeout_ms); }

Status<> Child::reap_blocking() { return state_->reap(); }

std::string* Child::output_buffer(bool standard_output) {
  if (!state_) return nullptr;
  return standard_output ? &state_->out_pipe.data : &state_->err_pipe.data;
}

std::string internal::no_child_text() { return os_error_text(ECHILD); }

Status<> Child::write_stdin(std::string_view bytes) {
  if (!state_) return err(os_error_text(EBADF));
  State& s = *state_;
  if (!s.stdin_fd.valid()) return err(os_error_text(EBADF));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(s.stdin_fd.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      WRENLOW_TRY(int ready, s.poll_pipes(-1, s.stdin_fd.get()));
      (void)ready;
    } else if (n < 0 && errno != EINTR) {
      return err(os_error_text(errno));
    }
  }
  return {};
}

namespace internal {

OutputPipeTraits::Native OutputPipeTraits::none() noexcept { return DescriptorTraits::none(); }
bool OutputPipeTraits::valid(Native native) noexcept { return DescriptorTraits::valid(static_cast<int>(native)); }
void OutputPipeTraits::close(Native native) noexcept { DescriptorTraits::close(static_cast<int>(native)); }

}  // namespace internal

Result<ChildOutputPipe::ReadState> ChildOutputPipe::read_from_pipe(std::string& out,
                                                                   std::chrono::steady_clock::time_point deadline) {
  internal::OwnedOutputPipe& pipe = state_->pipe;
  while (pipe.valid()) {
    const int fd = static_cast<int>(pipe.get());
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      return ReadState::Data;
    }
    if (n == 0) {
      pipe.reset();
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return err(os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) return ReadState::TimedOut;
    // A far deadline is waited for in pieces, so the milliseconds always fit poll's int.
    const int left =
        internal::remaining_ms(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::hours(1)));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return err(os_error_text(errno));
  }
  return ReadState::End;
}

ChildOutputPipe Child::hand_over_pipe(bool standard_output) {
  ChildOutputPipe pipe;
  if (!state_) return pipe;
  State::Pipe& from = standard_output ? state_->out_pipe : state_->err_pipe;
  pipe.state_->pipe.reset(from.fd.release());
  pipe.state_->pending = std::exchange(from.data, std::string());
  return pipe;
}

void Child::close_stdin() {
  if (state_) state_->stdin_fd.reset();
}

void Child::kill_tree() {
  if (!state_) return;
  State& s = *state_;
  if (s.pid <= 0) return;
  if (s.status) {
    // Reaped already: its children have been handed to init, but those that stayed in its group
    // can still be reached through the group, whose id stays reserved while it has members.
    kill_former_group(s.pid);
    return;
  }
  // A child that exits now stays a zombie until reaped below, so its pid cannot be reused
  // meanwhile.
  kill_family(s.pid);
  (void)s.reap();
}

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace wrenlow::platform
