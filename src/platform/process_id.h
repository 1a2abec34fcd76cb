// The number by which the system's process table knows a process.
#pragma once

#include <compare>
#include <cstdint>

namespace wrenlow::platform {

// Names one process while it runs (and, once it has ended, until its parent has collected its exit
// status); the system may give the same number to another process after that.
struct ProcessId {
  std::uint32_t value = 0;
  auto operator<=>(const ProcessId&) const = default;
};

}  // namespace wrenlow::platform
