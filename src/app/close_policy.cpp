#include "app/close_policy.h"

#include <string>

namespace wrenlow::app {

Status<> window_close_decision(TaskState& state, AppHandle& app, std::string_view action) {
  if (action == "exit") {
    // A prepared relaunch does not matter here: the page must not quit in the middle of an update.
    if (state.ACTIVE_CHATGPT_TASKS.load() > 0 || state.SELF_UPDATE_ACTIVE.load()) {
      return err("安装或更新正在进行，请等待当前步骤完成。");
    }
    state.QUIT_REQUESTED.store(true);
    // Checked again by handle_run_event when the request arrives, so a task that starts in
    // between still holds the exit back.
    app.request_exit(0);
    return {};
  }
  if (action == "background") {
    if (!app.has_window(kMainWindow)) return err("找不到 Wrenlow 主窗口");
    auto hidden = app.hide(kMainWindow);
    if (!hidden) return err("无法隐藏 Wrenlow：" + hidden.error());
    return {};
  }
  if (action == "cancel") return {};
  return err("未知的关闭操作");
}

bool intercept_close_request(TaskState& state, AppHandle& app) {
  if (state.QUIT_REQUESTED.load()) return true;
  if (app.has_window(kMainWindow)) {
    (void)app.hide(kMainWindow);  // a failed hide still keeps the window from closing
  }
  return true;
}

void window_event_hook(TaskState& state, AppHandle& app, std::string_view /*label*/, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  if (intercept_close_request(state, app) && event.prevention) event.prevention->prevent();
}

void handle_run_event(TaskState& state, AppHandle& /*app*/, RunEvent& event) {
  if (event.kind != RunEventKind::ExitRequested || !event.prevention) return;
  if (state.ACTIVE_CHATGPT_TASKS.load() > 0) {
    event.prevention->prevent();
    return;
  }
  if (state.SELF_UPDATE_ACTIVE.load() && !state.RELAUNCH_PREPARED.load()) {
    event.prevention->prevent();
  }
}

}  // namespace wrenlow::app
