#include "app/dispatcher.h"

#include <exception>
#include <utility>

#include "app/command_call.h"
#include "app/command_table.h"
#include "app/executor.h"
#include "app/task_flags.h"

namespace wrenlow::app {
namespace {

void run_call(const CommandSpec& spec, Invocation& call, TaskState& tasks, Executor& executor) {
  CommandOutcome outcome;
  try {
    CommandCall command(spec, call.payload, tasks, executor, call.app);
    outcome = spec.run(command);
  } catch (...) {
    // A body that throws still answers: its description becomes the failure.
    outcome = fail(describe_exception(std::current_exception()));
  }
  if (outcome.ok) {
    call.reply.resolve(std::move(outcome.json));
  } else {
    call.reply.reject(std::move(outcome.json));
  }
}

}  // namespace

bool Dispatcher::invoke(Invocation call) {
  const CommandSpec* spec = find_command(call.command);
  if (spec == nullptr) return false;
  if (spec->kind == CommandKind::sync) {
    run_call(*spec, call, tasks_, executor_);
    return true;
  }
  // Nothing of an asynchronous command runs here, not even its argument decoding.
  executor_.spawn([spec, call = std::move(call), &tasks = tasks_, &executor = executor_]() mutable {
    run_call(*spec, call, tasks, executor);
  });
  return true;
}

}  // namespace wrenlow::app
