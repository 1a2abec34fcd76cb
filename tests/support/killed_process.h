// A program killed in the middle of its work, for tests that show what such a kill leaves behind.
// POSIX only: the tests that need it drive Linux peers.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wrenlow_test {

// Runs `body` in a child process of its own and kills it (SIGKILL, nothing of it runs after) as soon
// as `ready` answers true, or when `give_up` has passed. Answers whether the child was started,
// killed and its end collected.
inline bool run_and_kill(const std::function<void()>& body, const std::function<bool()>& ready,
                         std::chrono::milliseconds give_up) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    body();
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + give_up;
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (::kill(child, SIGKILL) != 0) return false;
  int status = 0;
  return ::waitpid(child, &status, 0) == child;
}

}  // namespace wrenlow_test
