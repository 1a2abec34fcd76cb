// Commands of the Codex home configuration and of the credential store.
#include "app/commands.h"

namespace wrenlow::app::commands {

CommandOutcome codex_account_status(CommandCall&) { return not_yet_available(); }

CommandOutcome is_real_codex_configured(CommandCall& call) {
  auto args = call.args(Arg<records::WriteRealCodexConfigInput>{"input"});
  if (!args) return fail(args.error());
  return not_yet_available();
}

CommandOutcome write_real_codex_config(CommandCall& call) {
  auto args = call.args(Arg<records::WriteRealCodexConfigInput>{"input"});
  if (!args) return fail(args.error());
  return not_yet_available_with_guard(call);
}

CommandOutcome switch_codex_to_own_account(CommandCall& call) { return not_yet_available_with_guard(call); }

CommandOutcome save_saved_login(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"identifier"}, Arg<std::string>{"password"});
  if (!args) return fail(args.error());
  return not_yet_available_on_pool(call);
}

CommandOutcome load_saved_login_password(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"identifier"});
  if (!args) return fail(args.error());
  return not_yet_available_on_pool(call);
}

CommandOutcome delete_saved_login(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"identifier"});
  if (!args) return fail(args.error());
  return not_yet_available_on_pool(call);
}

CommandOutcome stable_device_id(CommandCall& call) { return not_yet_available_on_pool(call); }

CommandOutcome load_persisted_session(CommandCall& call) { return not_yet_available_on_pool(call); }

CommandOutcome save_persisted_session(CommandCall& call) {
  auto args = call.args(Arg<records::PersistedSessionRecord>{"stored"});
  if (!args) return fail(args.error());
  return not_yet_available_on_pool(call);
}

CommandOutcome clear_persisted_session(CommandCall& call) { return not_yet_available_on_pool(call); }

}  // namespace wrenlow::app::commands
