// Runs one function on a short-lived thread with a stack of a chosen size and joins it. The
// application context is one large value built in one step; it must not be built on the main
// thread's stack.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace wrenlow::app {

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// Fails (with the system's reason) only when the thread cannot be started; `fn` has then not run.
Status<> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn);

}  // namespace wrenlow::app
