#include "app/task_flags.h"

namespace wrenlow::app {

ChatGptTaskGuard& ChatGptTaskGuard::operator=(ChatGptTaskGuard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

void ChatGptTaskGuard::release() {
  if (state_ == nullptr) return;
  state_->ACTIVE_CHATGPT_TASKS.fetch_sub(1, std::memory_order_seq_cst);
  state_ = nullptr;
}

Result<ChatGptTaskGuard> self_update_busy_guard(TaskState& state) {
  auto lock = state.TASK_STATE_LOCK.lock();
  if (lock.broken()) return err("无法确认 Wrenlow 更新状态");
  if (state.SELF_UPDATE_ACTIVE.load()) return err("Wrenlow 正在更新，请完成后再操作 ChatGPT");
  state.ACTIVE_CHATGPT_TASKS.fetch_add(1, std::memory_order_seq_cst);
  return ChatGptTaskGuard(state);
}

Status<> set_self_update_active(TaskState& state, bool active) {
  auto lock = state.TASK_STATE_LOCK.lock();
  if (lock.broken()) return err("无法确认 ChatGPT 任务状态");
  if (active && state.ACTIVE_CHATGPT_TASKS.load() > 0) {
    return err("ChatGPT 正在下载或安装，请完成后再更新 Wrenlow");
  }
  state.RELAUNCH_PREPARED.store(false);
  state.SELF_UPDATE_ACTIVE.store(active);
  return {};
}

void prepare_app_relaunch(TaskState& state) {
  state.RELAUNCH_PREPARED.store(true);
  state.QUIT_REQUESTED.store(true);
}

}  // namespace wrenlow::app
