// The freeze-then-kill of a process and its descendants that Child::kill_tree and
// end_process_tree share. Private to src/platform/posix.
#pragma once

#include <sys/types.h>

#include "base/result.h"

namespace wrenlow::platform {

// Stops `root` and its group, collects its descendants from the process table while stopping each
// one found (so that the family can no longer grow), then kills all of them and every group one of
// them leads. Nothing is waited for, and every failure is ignored.
void kill_family(pid_t root);

// Ends a running process this program did not start, with its family (kill_family), once it is
// frozen: a process that is not there or not ours is found out before anything else is touched, and
// fails with the system's text. This program itself and the system's first process are refused.
Status<> end_running_family(pid_t root);

// Kills what is left in the group `group` once led by a child that has been reaped.
void kill_former_group(pid_t group);

}  // namespace wrenlow::platform
