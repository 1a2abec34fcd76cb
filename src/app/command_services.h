// What the commands' bodies need from the rest of the program, built once when the program starts
// and handed to every command through its call: one context per subsystem.
#pragma once

#include <optional>

#include <memory>

#include "chatgpt/chatgpt_context.h"
#include "chatgpt/msix_migration.h"
#include "codex_home/config/command_context.h"
#include "connect/commands/weixin_desktop.h"

namespace wrenlow::app {

struct CommandServices {
  codex_home::CommandContext codex_home;
  // The WeChat connection of the desktop process.
  std::shared_ptr<connect::WeixinDesktop> weixin;
  // The ChatGPT app's folders, package mirror and package library operations.
  chatgpt::ChatGptContext chatgpt;
  // What the MSIX migration uses of other subsystems.
  chatgpt::MigrationOperations migration = chatgpt::default_migration_operations();
};

// Makes the Codex-home writes close the ChatGPT app that `services.chatgpt` describes (a copy of
// it, taken now) before they write.
void connect_chatgpt_close(CommandServices& services);

// The program's own: the session's credential store, the system's process table and clocks, the
// WeChat connection in the app data folder (ending it when the vendor login is cleared, running
// the managed ChatGPT install's Codex tool), the ChatGPT app's context, which is closed before the
// Codex home is written. The window's own iLink requests (the QR login) take `ilink_route`.
CommandServices program_command_services(const connect::HttpRoute& ilink_route = {});

}  // namespace wrenlow::app
