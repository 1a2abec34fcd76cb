// The page's own commands: each name with where it runs and the function that decodes its
// arguments, runs its body and encodes the answer. The table is fixed when the program is built.
#pragma once

#include <span>
#include <string_view>

#include "app/shell_port.h"

namespace wrenlow::app {

class CommandCall;
class CommandAnswer;

enum class CommandKind {
  Sync,       // runs and answers on the UI thread
  Async,      // runs as a task of the task pool
  AsyncPool,  // a task that hands its blocking work to the blocking pool
};

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  // The command's own answer when its blocking job ends abnormally ("{}" takes the description);
  // empty for commands without blocking work.
  std::string_view job_failure;
  CommandAnswer (*run)(CommandCall& call);
};

std::span<const CommandEntry> command_table();

// Exact, byte-for-byte match; null for a name outside the table.
const CommandEntry* find_command(std::string_view name);
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

}  // namespace wrenlow::app
