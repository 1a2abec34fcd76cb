// Write points of the thread-history code: every statement that changes a database, every COMMIT
// and every file change calls this first, so that a kill test can stop the process right there.
#pragma once

#include <functional>
#include <string_view>

namespace wrenlow::codex_home {

void sqlite_fault_point(std::string_view name);

// Test hook: called at every write point; none by default.
void set_sqlite_fault_hook(std::function<void(std::string_view)> hook);

}  // namespace wrenlow::codex_home
