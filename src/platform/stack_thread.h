// Threads with a stack of a chosen size, which std::thread cannot give.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace wrenlow::platform {

// Runs `fn` on a short-lived thread with a stack of `stack_bytes` and waits for it to end. Fails
// (with the system's reason) only when the thread cannot be started; `fn` has then not run.
Status<> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn);

// The size of the calling thread's stack.
Result<std::size_t> current_thread_stack_size();

}  // namespace wrenlow::platform
