// Named points inside the program's multi-step writes (the atomic replace, the switch
// transaction, the thread-history migration). Crash-safety tests set a process-wide hook that is
// called at every point with the point's name and may fail the step there (the write then behaves
// as if that step had failed) or end the process on the spot. Without a hook every point is a
// no-op that succeeds.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"

namespace wrenlow {

// Called with the point's name; a failure is returned by the write as the failure of its step.
using FaultHook = std::function<Status<>(std::string_view point)>;

// Installs the hook for the whole process (an empty function removes it).
void set_fault_hook(FaultHook hook);

// Calls the hook, if any, with `name`.
Status<> fault_point(std::string_view name);

// Installs a hook for the lifetime of the object and removes it afterwards.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook) { set_fault_hook(std::move(hook)); }
  ~ScopedFaultHook() { set_fault_hook({}); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

}  // namespace wrenlow
