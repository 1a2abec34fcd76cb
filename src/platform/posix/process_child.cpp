// Starting a child with posix_spawn and watching it: state, output pipes, standard input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace wrenlow::platform {
namespace {

ExitStatus decode_wait_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus::signaled(WTERMSIG(status));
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

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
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
  SpawnActions spawn;

  if (command.cwd) ::posix_spawn_file_actions_addchdir_np(&spawn.actions, command.cwd->c_str());
  switch (command.stdin_mode) {
    case StdinMode::Inherit:
      break;
    case StdinMode::Null:
      ::posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
      break;
    case StdinMode::Pipe:
      WRENLOW_TRY_STATUS(make_pipe(in));
      ::posix_spawn_file_actions_adddup2(&spawn.actions, in[0].get(), 0);
      break;
  }
  auto route_output = [&](OutputMode mode, UniqueFd (&ends)[2], int target) -> Status<> {
    switch (mode) {
      case OutputMode::Inherit:
        break;
      case OutputMode::Discard:
        ::posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case OutputMode::Pipe:
        WRENLOW_TRY_STATUS(make_pipe(ends));
        ::posix_spawn_file_actions_adddup2(&spawn.actions, ends[1].get(), target);
        break;
    }
    return {};
  };
  WRENLOW_TRY_STATUS(route_output(command.stdout_mode, out, 1));
  WRENLOW_TRY_STATUS(route_output(command.stderr_mode, errp, 2));

  // Own process group, so the whole family can be signalled at once. A disposition of SIG_IGN
  // survives exec, and this program ignores SIGPIPE: the child gets the default back, and a clear
  // signal mask whatever the starting thread had blocked.
  ::posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&spawn.attr, 0);
  sigset_t mask;
  sigemptyset(&mask);
  ::posix_spawnattr_setsigmask(&spawn.attr, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&spawn.attr, &defaults);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
  if (rc != 0) return err(os_error_text(rc));

  Child child;
  child.pid_ = pid;
  child.stdin_fd_ = std::move(in[1]);
  child.out_.fd = std::move(out[0]);
  if (command.stdout_limit) child.out_.left = *command.stdout_limit;
  child.err_.fd = std::move(errp[0]);
  for (const UniqueFd* fd : {&child.stdin_fd_, &child.out_.fd, &child.err_.fd}) {
    if (fd->valid()) set_nonblocking(fd->get());
  }
  return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_fd_ = std::move(other.stdin_fd_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() {
  stdin_fd_.reset();
  out_.fd.reset();
  err_.fd.reset();
  if (pid_ <= 0 || status_) return;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != 0) return;
  // Still running and nobody will ask again: reap it when it ends rather than leave a zombie.
  try {
    std::thread([pid = pid_] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return err(os_error_text(ECHILD));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return err(os_error_text(errno));
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = decode_wait_status(status);
  return status_;
}

Result<ExitStatus> Child::wait() {
  for (;;) {
    WRENLOW_TRY(auto state, try_wait());
    if (state) return *state;
    if (any_pipe_open()) {
      WRENLOW_TRY_STATUS(drain_for(std::chrono::milliseconds(10)));
      continue;
    }
    WRENLOW_TRY_STATUS(reap());
  }
}

Status<> Child::reap() {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return err(os_error_text(errno));
  status_ = decode_wait_status(status);
  return {};
}

Result<int> Child::poll_pipes(int timeout_ms, int writable_fd) {
  pollfd fds[3];
  Pipe* owners[3] = {nullptr, nullptr, nullptr};
  nfds_t count = 0;
  for (Pipe* pipe : {&out_, &err_}) {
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

Status<> Child::drain_for(std::chrono::milliseconds period) {
  auto deadline = std::chrono::steady_clock::now() + period;
  for (int left = remaining_ms(deadline); left > 0; left = remaining_ms(deadline)) {
    WRENLOW_TRY(int ready, poll_pipes(left));
    (void)ready;
  }
  return {};
}

Result<bool> Child::drain_until(std::chrono::steady_clock::time_point deadline) {
  while (any_pipe_open()) {
    int left = remaining_ms(deadline);
    WRENLOW_TRY(int ready, poll_pipes(left));
    if (ready == 0 && left == 0) return false;
  }
  return true;
}

std::string Child::take_stdout() { return std::exchange(out_.data, std::string()); }
std::string Child::take_stderr() { return std::exchange(err_.data, std::string()); }

Status<> Child::write_stdin(std::string_view bytes) {
  if (!stdin_fd_.valid()) return err(os_error_text(EBADF));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(stdin_fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      WRENLOW_TRY(int ready, poll_pipes(-1, stdin_fd_.get()));
      (void)ready;
    } else if (n < 0 && errno != EINTR) {
      return err(os_error_text(errno));
    }
  }
  return {};
}

void Child::close_stdin() { stdin_fd_.reset(); }

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace wrenlow::platform
