// What the shared half of platform/process.h and each system's body use alike. Private to
// src/platform.
#pragma once

#include <chrono>
#include <string>

namespace wrenlow::platform::internal {

// The milliseconds left until `deadline`, rounded up; 0 once it has passed.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

// The system's text for a call on a handle that has no child (each system's body defines it).
std::string no_child_text();

}  // namespace wrenlow::platform::internal
