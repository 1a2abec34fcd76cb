#include "app/commands.h"

namespace wrenlow::app::commands {

CommandOutcome not_yet_available() { return fail(kNotYetAvailable); }

CommandAnswer not_yet_available_on_pool(CommandCall& call) {
  return call.blocking([]() -> Status<> { return err(std::string(kNotYetAvailable)); });
}

CommandAnswer not_yet_available_with_guard(CommandCall& call) {
  Result<ChatGptTaskGuard> guard = call.task_guard();
  if (!guard) return fail(guard.error());
  // The guard travels into the job and is given back when the job ends, or is dropped unrun.
  return call.blocking([held = std::move(guard).value()]() -> Status<> { return err(std::string(kNotYetAvailable)); });
}

}  // namespace wrenlow::app::commands
