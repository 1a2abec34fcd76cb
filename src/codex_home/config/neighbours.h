// What the Codex configuration and credential commands need of subsystems built elsewhere:
// closing the ChatGPT app before the Codex home is written, ending the WeChat connection when the
// vendor login is cleared, and the ChatGPT task slot the switches hold. The first two have a
// built-in behaviour for a program in which that subsystem has nothing running, and a setter
// through which the subsystem puts in the real one at start-up (before any command runs).
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"

namespace wrenlow::codex_home {

// Closes every running instance of the managed ChatGPT app and checks that none still runs.
// Built in: no managed app is known, so there is nothing to close.
using CloseChatGptForConfigWrite = std::function<Status<>()>;
void set_close_chatgpt_for_config_write(CloseChatGptForConfigWrite close);
Status<> close_chatgpt_for_config_write();

// Ends the WeChat connection because the vendor login is being cleared. Built in: no connection
// runs, so there is nothing to end.
using StopWeixinForLogout = std::function<Status<>()>;
void set_stop_weixin_for_logout(StopWeixinForLogout stop);
Status<> stop_weixin_for_logout();

// One held ChatGPT task slot: while any is held the app neither exits nor starts a self-update.
// The command table takes it before the work starts and hands it in; dropping the object gives
// the slot back.
class ChatGptTaskSlot {
 public:
  virtual ~ChatGptTaskSlot() = default;
};
using HeldTaskSlot = std::unique_ptr<ChatGptTaskSlot>;


// The neighbours as set; a test sets its own and puts the built-in ones back afterwards.
void reset_neighbours();

}  // namespace wrenlow::codex_home
