// Commands of the task flags and of closing the main window.
#include "app/close_policy.h"
#include "app/commands.h"

namespace wrenlow::app::commands {

CommandAnswer set_self_update_active(CommandCall& call) {
  auto args = call.args(Arg<bool>{"active"});
  if (!args) return fail(args.error());
  return answer(app::set_self_update_active(call.tasks(), std::get<0>(*args)));
}

CommandAnswer prepare_app_relaunch(CommandCall& call) {
  app::prepare_app_relaunch(call.tasks());
  return answer(Null{});
}

CommandAnswer window_close_pending(CommandCall&) {
  app::window_close_pending();
  return answer(Null{});
}

CommandAnswer window_close_decision(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"action"});
  if (!args) return fail(args.error());
  if (call.app() == nullptr) return fail("找不到 Wrenlow 主窗口");
  return answer(app::window_close_decision(call.tasks(), *call.app(), std::get<0>(*args)));
}

}  // namespace wrenlow::app::commands
