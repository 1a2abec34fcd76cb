// Ending a process together with everything it started.
#include "platform/posix/process_tree_kill.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/os_error.h"

#include "platform/process_table.h"

namespace wrenlow::platform {
namespace {

// Rounds of collection: each round freezes what it found, so a round that finds nothing new
// means the family can no longer grow.
constexpr int kMaxCollectRounds = 16;

// Only groups led by the root or one of its descendants are ours to signal; a descendant may
// have joined some other group of the session, which must be left alone.
void signal_group(pid_t group, int sig) {
  if (group > 1 && group != ::getpgrp()) ::killpg(group, sig);
}

}  // namespace

void kill_family(pid_t root) {
  const pid_t self = ::getpid();
  ::kill(root, SIGSTOP);
  // A group with the root's id exists only when the root made it.
  signal_group(root, SIGSTOP);
  std::set<pid_t> members{root};
  for (int round = 0; round < kMaxCollectRounds; ++round) {
    bool grew = false;
    for (ProcessId id : process_descendants(ProcessId{static_cast<std::uint32_t>(root)})) {
      const auto pid = static_cast<pid_t>(id.value);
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
}

void kill_former_group(pid_t group) { signal_group(group, SIGKILL); }

Status<> end_running_family(pid_t root) {
  if (root <= 1 || root == ::getpid()) return err(os_error_text(EINVAL));
  if (::kill(root, SIGSTOP) != 0) return err(os_error_text(errno));
  kill_family(root);
  return {};
}

}  // namespace wrenlow::platform
