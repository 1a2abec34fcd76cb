// The freeze-then-kill of a process and its descendants that Child::kill_tree and
// end_process_tree share. Private to src/platform/posix.
#pragma once

#include <sys/types.h>

namespace wrenlow::platform {

// Stops `root` and its group, collects its descendants from the process table while stopping each
// one found (so that the family can no longer grow), then kills all of them and every group one of
// them leads. Nothing is waited for, and every failure is ignored.
void kill_family(pid_t root);

// Kills what is left in the group `group` once led by a child that has been reaped.
void kill_former_group(pid_t group);

}  // namespace wrenlow::platform
