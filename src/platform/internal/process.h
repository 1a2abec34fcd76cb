// What the shared half of platform/process.h and each system's body use alike. Private to
// src/platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/internal/unique_native.h"
#include "platform/process.h"

namespace wrenlow::platform::internal {

// The milliseconds left until `deadline`, rounded up; 0 once it has passed.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

// The system's text for a call on a handle that has no child (each system's body defines it).
std::string no_child_text();

// The read end of a child's output pipe once it has left the child's handle, kept as a number wide
// enough for either system's kind of handle; each system's body says which numbers are pipes and
// how one is closed.
struct OutputPipeTraits {
  using Native = std::intptr_t;
  static Native none() noexcept;
  static bool valid(Native native) noexcept;
  static void close(Native native) noexcept;
};
using OwnedOutputPipe = UniqueNative<OutputPipeTraits>;

}  // namespace wrenlow::platform::internal

namespace wrenlow::platform {

struct ChildOutputPipe::State {
  internal::OwnedOutputPipe pipe;  // none once the child closed its end
  std::string pending;
};

}  // namespace wrenlow::platform
