#include "app/big_stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace wrenlow::app {
namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

std::string reason(int code) { return std::strerror(code); }

}  // namespace

// std::thread cannot choose its stack size, hence the thread attributes.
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

}  // namespace wrenlow::app
