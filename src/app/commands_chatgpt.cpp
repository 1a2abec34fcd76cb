// Commands of the ChatGPT app: install, update, open, localization, MSIX migration, locale proxy.
#include <memory>
#include <string>
#include <utility>

#include "app/commands.h"
#include "app/use_cases/chatgpt_app.h"
#include "app/use_cases/msix_migration.h"
#include "base/text.h"
#include "chatgpt/app_launch.h"
#include "chatgpt/installation_status.h"
#include "chatgpt/locale_proxy.h"
#include "chatgpt/msix_migration.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::app::commands {
namespace {

const chatgpt::ChatGptContext& chatgpt_of(const CommandCall& call) { return call.services().chatgpt; }

chatgpt::MigrationServices migration_of(const CommandCall& call) {
  return chatgpt::MigrationServices{call.services().codex_home.credentials, call.services().migration};
}

const use_cases::MigrationChecks& checks_of(const CommandCall& call) { return call.services().migration_checks; }
const codex_home::CommandContext& codex_home_of(const CommandCall& call) { return call.services().codex_home; }

// The flow's progress goes to the page through the shell; without a shell nobody listens.
chatgpt::ProgressEvents progress_events(const CommandCall& call) {
  std::shared_ptr<AppHandle> app = call.shared_app();
  if (!app) return {};
  return [app](std::string_view event, std::string payload) { app->emit(event, std::move(payload)); };
}

}  // namespace

CommandAnswer detect_codex_installation(CommandCall& call) {
  return call.blocking([&context = chatgpt_of(call)]() -> Result<records::CodexInstallationStatus> {
    return chatgpt::run_detect_codex_installation(context);
  });
}

CommandAnswer check_codex_update(CommandCall& call) {
  return call.blocking([&context = chatgpt_of(call)] { return chatgpt::run_check_codex_update(context); });
}

CommandAnswer install_codex_app(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"requestId"}, Arg<std::optional<bool>>{"forceRepair"});
  if (!args) return fail(args.error());
  auto [request_id, force_repair] = std::move(args).value();
  if (trim_white_space(request_id).empty()) return fail("安装任务标识不能为空");
  Result<ChatGptTaskGuard> guard = call.task_guard();
  if (!guard) return fail(guard.error());
  // The guard travels into the job and is given back when the body ends, or is dropped unrun.
  return call.blocking([held = std::move(guard).value(), request_id = std::move(request_id),
                        force = force_repair.value_or(false), events = progress_events(call),
                        &codex_home = codex_home_of(call), &context = chatgpt_of(call)] {
    return use_cases::install_codex_app(context, codex_home, events, request_id, force);
  });
}

CommandAnswer update_codex_app(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"requestId"}, Arg<std::uint64_t>{"expectedFromBuild"},
                        Arg<std::uint64_t>{"expectedToBuild"}, Arg<std::string>{"expectedPath"});
  if (!args) return fail(args.error());
  auto [request_id, from_build, to_build, expected_path] = std::move(args).value();
  Result<ChatGptTaskGuard> guard = call.task_guard();
  if (!guard) return fail(guard.error());
  return call.blocking([held = std::move(guard).value(), request_id = std::move(request_id),
                        expectation = chatgpt::UpdateExpectation{from_build, to_build, std::move(expected_path)},
                        events = progress_events(call), &codex_home = codex_home_of(call),
                        &context = chatgpt_of(call)] {
    return use_cases::update_codex_app(context, codex_home, events, request_id, expectation);
  });
}

CommandAnswer open_codex_app(CommandCall& call) {
  Result<ChatGptTaskGuard> guard = call.task_guard();
  if (!guard) return fail(guard.error());
  // The slot travels into the job and is given back when the job ends, on every path.
  return call.blocking([held = std::move(guard).value(), &context = chatgpt_of(call),
                        &codex_home = codex_home_of(call)]() -> Result<records::CodexOpenResult> {
    return use_cases::open_codex_app(context, codex_home);
  });
}

CommandAnswer repair_codex_localization(CommandCall& call) {
  Result<ChatGptTaskGuard> guard = call.task_guard();
  if (!guard) return fail(guard.error());
  return call.blocking(
      [held = std::move(guard).value(), &context = chatgpt_of(call)]() -> Result<records::CodexLocalizationRepair> {
        return chatgpt::repair_localization(context);
      });
}

CommandAnswer finalize_msix_migration(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"expectedFullName"}, Arg<records::WriteRealCodexConfigInput>{"input"},
                        Arg<std::optional<bool>>{"ownAccount"});
  if (!args) return fail(args.error());
  auto [expected_full_name, input, own_account] = std::move(args).value();
  // The checks before the body wait on the credential store and on the Codex tool (seconds), so
  // they run in the blocking job too, in their order.
  return call.blocking([&context = chatgpt_of(call), services = migration_of(call), &checks = checks_of(call),
                        name = std::move(expected_full_name), input = std::move(input),
                        own = own_account.value_or(false)]() -> Status<> {
    WRENLOW_TRY_STATUS(use_cases::check_msix_migration_start(context, services, checks, input));
    return use_cases::finish_msix_migration(context, services, checks, input, own, name);
  });
}

CommandAnswer prepare_msix_migration_shortcuts(CommandCall& call) {
  auto args = call.args(Arg<records::WriteRealCodexConfigInput>{"input"}, Arg<std::optional<bool>>{"ownAccount"});
  if (!args) return fail(args.error());
  auto [input, own_account] = std::move(args).value();
  return call.blocking([&context = chatgpt_of(call), &credentials = codex_home_of(call).credentials,
                        &checks = checks_of(call), input = std::move(input),
                        own = own_account.value_or(false)]() -> Status<> {
    WRENLOW_TRY_STATUS(chatgpt::require_migration_login(credentials, input, chatgpt::kMigrationNotLoggedIn));
    return use_cases::create_msix_migration_shortcuts(context, checks, input, own);
  });
}

CommandAnswer set_windows_chatgpt_locale_proxy(CommandCall& call) {
  auto args = call.args(Arg<bool>{"enabled"});
  if (!args) return fail(args.error());
  return call.blocking([&context = chatgpt_of(call), enabled = std::get<0>(*args)] {
    return chatgpt::set_locale_proxy(context, enabled);
  });
}

CommandAnswer windows_chatgpt_locale_proxy_enabled(CommandCall& call) {
  return answer(chatgpt::windows_chatgpt_locale_proxy_enabled(chatgpt_of(call)));
}

CommandAnswer open_codex_download(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"arch"});
  if (!args) return fail(args.error());
  return fail("请在 Wrenlow 中使用一键安装 ChatGPT");
}

CommandAnswer codex_dmg_url(CommandCall& call) {
  // The mirror has one Windows x64 package; `arch` is decoded but does not choose anything.
  auto args = call.args(Arg<std::string>{"arch"});
  if (!args) return fail(args.error());
  return answer(std::string(settings::kPackageMirror) + "/latest/win-x64");
}

CommandAnswer default_gateway_base_url(CommandCall&) { return answer(settings::kGatewayBaseUrl); }

}  // namespace wrenlow::app::commands
