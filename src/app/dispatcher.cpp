#include "app/dispatcher.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/command_call.h"
#include "app/command_table.h"
#include "app/executor.h"
#include "app/task_flags.h"

namespace wrenlow::app {
namespace {

void run_call(const CommandEntry& entry, Invocation& call, TaskState& tasks, Executor& executor,
              const CommandServices& services) {
  std::optional<CommandOutcome> outcome;
  try {
    CommandCall command(entry, call.payload, call.reply, tasks, executor, services, call.app);
    outcome = entry.run(command).take();
  } catch (...) {
    // A body that throws still answers: its description becomes the failure. Once the call went
    // to a blocking job, the reply is the job's and this answer goes nowhere.
    outcome = fail(describe_exception(std::current_exception()));
  }
  if (outcome) deliver(call.reply, std::move(*outcome));
}

}  // namespace

bool Dispatcher::invoke(Invocation call) {
  const CommandEntry* entry = find_command(table_, call.command);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::Sync) {
    run_call(*entry, call, tasks_, executor_, services_);
    return true;
  }
  // Nothing of an asynchronous command runs here, not even its argument decoding.
  executor_.spawn([entry, call = std::move(call), &tasks = tasks_, &executor = executor_,
                   &services = services_]() mutable { run_call(*entry, call, tasks, executor, services); });
  return true;
}

}  // namespace wrenlow::app
