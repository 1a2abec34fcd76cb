// Write points of the thread-history code: every statement that changes a database, every COMMIT
// and every file change passes one first, so that a crash-safety test can fail the step there or
// end the process on the spot.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"

namespace wrenlow::codex_home {

Status<> sqlite_fault_point(std::string_view name);

// Test hook called at every write point; a failure fails that step. None by default.
void set_sqlite_fault_hook(std::function<Status<>(std::string_view)> hook);

}  // namespace wrenlow::codex_home
