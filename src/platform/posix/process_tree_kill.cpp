// Ending a child together with everything it started.
#include <signal.h>
#include <unistd.h>

#include <set>

#include "platform/process.h"

namespace wrenlow::platform {
namespace {

// Rounds of collection: each round freezes what it found, so a round that finds nothing new
// means the family can no longer grow.
constexpr int kMaxCollectRounds = 16;

}  // namespace

void Child::kill_tree() {
  if (pid_ <= 0) return;
  const pid_t own_group = ::getpgrp();
  const pid_t self = ::getpid();
  // Only groups led by the child or one of its descendants are ours to signal; a descendant may
  // have joined some other group of the session, which must be left alone.
  auto signal_group = [&](pid_t group, int sig) {
    if (group > 1 && group != own_group) ::killpg(group, sig);
  };

  if (status_) {
    // Reaped already: its children have been handed to init, but those that stayed in its group
    // can still be reached through the group, whose id stays reserved while it has members.
    signal_group(pid_, SIGKILL);
    return;
  }

  // A child that exits now stays a zombie until reaped below, so its pid cannot be reused
  // meanwhile.
  std::set<pid_t> members{pid_};
  ::kill(pid_, SIGSTOP);
  signal_group(pid_, SIGSTOP);
  for (int round = 0; round < kMaxCollectRounds; ++round) {
    bool grew = false;
    for (int pid : process_descendants(pid_)) {
      if (pid <= 1 || pid == self || !members.insert(pid).second) continue;
      grew = true;
      ::kill(pid, SIGSTOP);
      // A descendant that leads a group of its own may have put further processes there.
      if (::getpgid(pid) == pid) signal_group(pid, SIGSTOP);
    }
    if (!grew) break;
  }
  for (pid_t pid : members) {
    ::kill(pid, SIGKILL);
    signal_group(pid, SIGKILL);
  }

  (void)reap();
}

}  // namespace wrenlow::platform
