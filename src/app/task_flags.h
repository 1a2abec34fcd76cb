// Process-wide flags that decide when a ChatGPT-app task, a self-update of the program and an exit
// may happen. A ChatGPT-app task and an active self-update exclude each other: the two
// check-and-change steps (`self_update_busy_guard`, `set_self_update_active`) run under
// TASK_STATE_LOCK; everything else reads the atomics without it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/poisonable_mutex.h"
#include "base/result.h"

namespace wrenlow::app {

struct TaskState {
  // Guards no data of its own; broken for good once a holder ended abnormally.
  PoisonableMutex<> TASK_STATE_LOCK;
  std::atomic<bool> SELF_UPDATE_ACTIVE{false};
  std::atomic<bool> RELAUNCH_PREPARED{false};
  std::atomic<std::uint64_t> ACTIVE_CHATGPT_TASKS{0};
  std::atomic<bool> QUIT_REQUESTED{false};
};

// One unit of ACTIVE_CHATGPT_TASKS, handed out by `self_update_busy_guard` and given back when the
// guard is destroyed. Move it into the blocking job that does the work; it cannot be copied, so
// each guard gives back exactly one unit.
class ChatGptTaskGuard {
 public:
  ChatGptTaskGuard(ChatGptTaskGuard&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  ChatGptTaskGuard& operator=(ChatGptTaskGuard&& other) noexcept;
  ChatGptTaskGuard(const ChatGptTaskGuard&) = delete;
  ChatGptTaskGuard& operator=(const ChatGptTaskGuard&) = delete;
  ~ChatGptTaskGuard() { release(); }

 private:
  friend Result<ChatGptTaskGuard> self_update_busy_guard(TaskState& state);
  explicit ChatGptTaskGuard(TaskState& state) : state_(&state) {}
  void release();

  TaskState* state_;
};

// A ChatGPT task slot, refused while the program updates itself.
Result<ChatGptTaskGuard> self_update_busy_guard(TaskState& state);

// The self-update switch; switching on is refused while ChatGPT-app tasks run. Either way a
// prepared relaunch is withdrawn.
Status<> set_self_update_active(TaskState& state, bool active);

// Marks the coming restart as the self-update's own, which lets exit requests through.
void prepare_app_relaunch(TaskState& state);

}  // namespace wrenlow::app
