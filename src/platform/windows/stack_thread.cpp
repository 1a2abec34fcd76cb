#include "platform/stack_thread.h"

#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

DWORD WINAPI trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Status<> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  // The size is what the thread may grow to (its reservation), as on POSIX, not what it starts
  // with committed.
  win32::UniqueHandle thread(
      ::CreateThread(nullptr, stack_bytes, &trampoline, &fn, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return err(win32::last_error_text());
  ::WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

Result<std::size_t> current_thread_stack_size() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  if (high <= low) return err(win32::error_text(ERROR_INVALID_FUNCTION));
  return static_cast<std::size_t>(high - low);
}

}  // namespace wrenlow::platform
