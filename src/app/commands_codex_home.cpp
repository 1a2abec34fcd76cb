// Commands of the Codex home configuration and of the credential store.
#include <optional>
#include <utility>

#include "app/commands.h"
#include "app/use_cases/codex_config_write.h"
#include "app/use_cases/logout.h"
#include "codex_home/config/codex_config_commands.h"
#include "codex_home/config/credential_store.h"

namespace wrenlow::app::commands {
namespace {

namespace ch = codex_home;

// Gives the ChatGPT task slot back as soon as the body ends, before the answer goes out.
void give_back(ChatGptTaskGuard& slot) { [[maybe_unused]] ChatGptTaskGuard released = std::move(slot); }

const ch::CommandContext& context_of(const CommandCall& call) { return call.services().codex_home; }
platform::CredentialService& store_of(const CommandCall& call) { return context_of(call).credentials; }

}  // namespace

CommandAnswer codex_account_status(CommandCall&) { return answer(ch::codex_account_status()); }

CommandAnswer is_real_codex_configured(CommandCall& call) {
  auto args = call.args(Arg<records::WriteRealCodexConfigInput>{"input"});
  if (!args) return fail(args.error());
  return answer(ch::is_real_codex_configured(std::get<0>(args.value())));
}

CommandAnswer write_real_codex_config(CommandCall& call) {
  auto args = call.args(Arg<records::WriteRealCodexConfigInput>{"input"});
  if (!args) return fail(args.error());
  Result<ChatGptTaskGuard> guard = call.task_guard();
  if (!guard) return fail(guard.error());
  // The guard travels into the job and is given back when the body ends, or is dropped unrun.
  return call.blocking([input = std::move(std::get<0>(args.value())), slot = std::move(guard).value(),
                        &services = call.services()]() mutable {
    auto written = use_cases::write_real_codex_config(input, services.codex_home, services.stops);
    give_back(slot);
    return written;
  });
}

CommandAnswer switch_codex_to_own_account(CommandCall& call) {
  Result<ChatGptTaskGuard> guard = call.task_guard();
  if (!guard) return fail(guard.error());
  return call.blocking([slot = std::move(guard).value(), &services = call.services()]() mutable {
    auto switched = use_cases::switch_codex_to_own_account(services.codex_home, services.stops);
    give_back(slot);
    return switched;
  });
}

CommandAnswer save_saved_login(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"identifier"}, Arg<std::string>{"password"});
  if (!args) return fail(args.error());
  auto [identifier, password] = std::move(args).value();
  return call.blocking([identifier = std::move(identifier), password = std::move(password), &store = store_of(call)] {
    return ch::save_saved_login(identifier, password, store);
  });
}

CommandAnswer load_saved_login_password(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"identifier"});
  if (!args) return fail(args.error());
  return call.blocking([identifier = std::move(std::get<0>(args.value())), &store = store_of(call)] {
    return ch::load_saved_login_password(identifier, store);
  });
}

CommandAnswer delete_saved_login(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"identifier"});
  if (!args) return fail(args.error());
  return call.blocking([identifier = std::move(std::get<0>(args.value())), &store = store_of(call)] {
    return ch::delete_saved_login(identifier, store);
  });
}

CommandAnswer stable_device_id(CommandCall& call) {
  return call.blocking([&store = store_of(call)] { return ch::stable_device_id(store); });
}

CommandAnswer load_persisted_session(CommandCall& call) {
  return call.blocking([&store = store_of(call)] { return ch::read_remembered_session(store); });
}

CommandAnswer save_persisted_session(CommandCall& call) {
  auto args = call.args(Arg<records::PersistedSessionRecord>{"stored"});
  if (!args) return fail(args.error());
  return call.blocking([stored = std::move(std::get<0>(args.value())), &store = store_of(call)] {
    return ch::save_persisted_session(stored, store);
  });
}

CommandAnswer clear_persisted_session(CommandCall& call) {
  // The WeChat connection is ended first, in the same job (ending it waits for the worker); the
  // remembered login stays when that fails.
  return call.blocking([&services = call.services()] {
    return use_cases::clear_persisted_session(services.codex_home.credentials, services.stops);
  });
}

}  // namespace wrenlow::app::commands
