// What the commands' bodies need from the rest of the program, built once when the program starts
// and handed to every command through its call: one context per subsystem.
#pragma once

#include <optional>

#include <memory>
#include "codex_home/config/command_context.h"

#include "connect/commands/weixin_desktop.h"

namespace wrenlow::app {

struct CommandServices {
  codex_home::CommandContext codex_home;
  // The WeChat connection of the desktop process.
  std::shared_ptr<connect::WeixinDesktop> weixin;
};

// The program's own: the session's credential store, the system's process table and clocks, the
// WeChat connection in the app data folder (ending it when the vendor login is cleared). The
// ChatGPT app is not part of this build yet, so there is never an app to close, nor a managed
// Codex tool.
CommandServices program_command_services();

}  // namespace wrenlow::app
