// What the commands' bodies need from the rest of the program, built once when the program starts
// and handed to every command through its call: one context per subsystem, and what the use cases
// that span subsystems stop and check in them.
#pragma once

#include <memory>

#include "app/service_locations.h"
#include "app/use_cases/msix_migration.h"
#include "app/use_cases/program_stops.h"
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
  // The install flow's steps the MSIX migration runs.
  chatgpt::MigrationOperations migration = chatgpt::default_migration_operations();
  // What the MSIX migration checks in the Codex home and the WeChat connection.
  use_cases::MigrationChecks migration_checks = use_cases::program_migration_checks();
  // What a Codex-home write closes and a logout ends first.
  use_cases::ProgramStops stops{};
};

// Makes the Codex-home writes close the ChatGPT app that `services.chatgpt` describes (a copy of
// it, taken now) before they write.
void connect_chatgpt_close(CommandServices& services);

// The program's own: the session's credential store, the system's process table and clocks, the
// WeChat connection in the app data folder (ended when the vendor login is cleared), the ChatGPT
// app's context, which is closed before the Codex home is written. The window's own iLink requests
// (the QR login) take the locations' iLink route, and the ChatGPT app's windows are those in their
// window registry.
CommandServices program_command_services(const ServiceLocations& locations = {});

}  // namespace wrenlow::app
