#include "base/fault_points.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace wrenlow {
namespace {

std::mutex g_hook_mutex;
std::shared_ptr<const FaultHook> g_hook;
// Lets the points skip the mutex entirely in the program, where no hook is ever set.
std::atomic<bool> g_hook_set{false};

}  // namespace

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  g_hook_set.store(g_hook != nullptr, std::memory_order_release);
}

Status<> fault_point(std::string_view name) {
  if (!g_hook_set.load(std::memory_order_acquire)) return Ok{};
  std::shared_ptr<const FaultHook> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  // Called outside the lock so that a hook may itself write files that pass through points.
  if (!hook) return Ok{};
  return (*hook)(name);
}

}  // namespace wrenlow
