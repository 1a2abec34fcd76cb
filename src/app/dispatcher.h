// `invoke_handler`: the whole surface of the program's own commands. Synchronous commands run and
// answer on the calling (UI) thread; asynchronous ones become tasks and answer when they end, or,
// when a task hands its work to the blocking pool, when that job ends. Every call it takes is
// answered exactly once.
#pragma once

#include <span>

#include "app/command_table.h"
#include "app/shell_port.h"

namespace wrenlow::app {

class Executor;
struct TaskState;
struct CommandServices;

class Dispatcher {
 public:
  Dispatcher(TaskState& tasks, Executor& executor, const CommandServices& services)
      : Dispatcher(tasks, executor, services, command_table()) {}
  // Over another table (a benchmark's commands that do nothing); the program has only its own.
  Dispatcher(TaskState& tasks, Executor& executor, const CommandServices& services, std::span<const CommandEntry> table)
      : tasks_(tasks), executor_(executor), services_(services), table_(table) {}

  // False, without answering, for a name outside the command table.
  bool invoke(Invocation call);

 private:
  TaskState& tasks_;
  Executor& executor_;
  const CommandServices& services_;
  std::span<const CommandEntry> table_;
};

}  // namespace wrenlow::app
