// What the commands' bodies need from the rest of the program, built once when the program starts
// and handed to every command through its call: one context per subsystem.
#pragma once

#include <optional>

#include "chatgpt/chatgpt_context.h"
#include "chatgpt/msix_migration.h"
#include "codex_home/config/command_context.h"
#include "connect/weixin_settings.h"

namespace wrenlow::app {

struct CommandServices {
  codex_home::CommandContext codex_home;
  // Where the WeChat settings live; none: the app data folder under the process's lock.
  std::optional<connect::WeixinSettingsPlace> weixin_settings;
  // The ChatGPT app's folders, package mirror and package library operations.
  chatgpt::ChatGptContext chatgpt;
  // What the MSIX migration uses of other subsystems.
  chatgpt::MigrationOperations migration = chatgpt::default_migration_operations();
};

// Makes the Codex-home writes close the ChatGPT app that `services.chatgpt` describes (a copy of
// it, taken now) before they write.
void connect_chatgpt_close(CommandServices& services);

// The program's own: the session's credential store, the system's process table and clocks, the
// ChatGPT app closed before the Codex home is written. The WeChat connection is not part of this
// build yet, so there is never a connection to end.
CommandServices program_command_services();

}  // namespace wrenlow::app
