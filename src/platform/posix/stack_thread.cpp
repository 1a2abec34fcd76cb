#include "platform/stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace wrenlow::platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

// The system's message without its error number.
std::string reason(int code) { return std::strerror(code); }

}  // namespace

Status<> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return err(reason(rc));
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    pthread_attr_destroy(&attr);
    return err(reason(rc));
  }
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &trampoline, &fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) return err(reason(rc));
  pthread_join(thread, nullptr);
  return {};
}

Result<std::size_t> current_thread_stack_size() {
  pthread_attr_t attr;
  if (int rc = pthread_getattr_np(pthread_self(), &attr); rc != 0) return err(reason(rc));
  std::size_t size = 0;
  const int rc = pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return err(reason(rc));
  return size;
}

}  // namespace wrenlow::platform
