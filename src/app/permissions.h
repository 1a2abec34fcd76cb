// Which calls the page may make. The program's own commands from its own page need no entry;
// plugin commands ("plugin:<plugin>|<command>") run only when the resolved table below allows
// them for the calling window and for a page the program serves itself.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"

namespace wrenlow::app {

// One resolved grant: a local page (served by the program) in a window whose label matches the
// pattern. The one grant the program has uses the plain label "main".
struct ResolvedPermission {
  std::string_view command;
  std::string_view window_pattern;
  bool local_only;
};

// The allowed plugin commands, in key order. Nothing is denied and no command has a scope.
std::span<const ResolvedPermission> allowed_plugin_commands();

// True for a name of the form "plugin:<plugin>|<command>".
bool is_plugin_command(std::string_view name);

// Admits or refuses one call. `local_page` tells whether the calling page is the one the program
// serves from its own scheme. A refusal carries "Command <name> not allowed by ACL".
Status<> admit_call(std::string_view name, std::string_view window_label, bool local_page);

}  // namespace wrenlow::app
