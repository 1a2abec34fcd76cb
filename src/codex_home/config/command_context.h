// What the Codex configuration and credential commands need from outside the Codex home: the
// credential store, the process table in which CC Switch is looked for, the clock of the CC Switch
// stopper, and two services of subsystems built elsewhere (closing the ChatGPT app before the
// Codex home is written, ending the WeChat connection when the vendor login is cleared). The
// application builds one at start-up and hands it to every command; tests build their own.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/result.h"
#include "codex_home/config/cc_switch.h"
#include "platform/credentials.h"

namespace wrenlow::codex_home {

struct CommandContext {
  platform::CredentialService& credentials;
  ProcessControl& processes;
  Clock& clock;
  // Closes every running instance of the managed ChatGPT app and checks that none still runs.
  // Empty: no managed app is known, so there is nothing to close.
  std::function<Status<>()> close_chatgpt_for_config_write;
  // Ends the WeChat connection because the vendor login is being cleared. Empty: no connection
  // runs, so there is nothing to end.
  std::function<Status<>()> stop_weixin_for_logout;

  Status<> close_chatgpt() const {
    return close_chatgpt_for_config_write ? close_chatgpt_for_config_write() : Status<>(Ok{});
  }
  Status<> stop_weixin() const { return stop_weixin_for_logout ? stop_weixin_for_logout() : Status<>(Ok{}); }
};

// One held ChatGPT task slot: while any is held the app neither exits nor starts a self-update.
// The command table takes it before the work starts and hands it in; dropping the object gives
// the slot back.
class ChatGptTaskSlot {
 public:
  virtual ~ChatGptTaskSlot() = default;
};
using HeldTaskSlot = std::unique_ptr<ChatGptTaskSlot>;

}  // namespace wrenlow::codex_home
