// Commands of the ChatGPT app: install, update, open, localization, MSIX migration, locale proxy.
#include <string>

#include "app/commands.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::app::commands {

CommandOutcome detect_codex_installation(CommandCall& call) { return not_yet_available_on_pool(call); }

CommandOutcome check_codex_update(CommandCall& call) { return not_yet_available_on_pool(call); }

CommandOutcome install_codex_app(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"requestId"}, Arg<std::optional<bool>>{"forceRepair"});
  if (!args) return fail(args.error());
  return not_yet_available_with_guard(call);
}

CommandOutcome update_codex_app(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"requestId"}, Arg<std::uint64_t>{"expectedFromBuild"},
                        Arg<std::uint64_t>{"expectedToBuild"}, Arg<std::string>{"expectedPath"});
  if (!args) return fail(args.error());
  return not_yet_available_with_guard(call);
}

CommandOutcome open_codex_app(CommandCall& call) { return not_yet_available_with_guard(call); }

CommandOutcome repair_codex_localization(CommandCall& call) { return not_yet_available_with_guard(call); }

CommandOutcome finalize_msix_migration(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"expectedFullName"}, Arg<records::WriteRealCodexConfigInput>{"input"},
                        Arg<std::optional<bool>>{"ownAccount"});
  if (!args) return fail(args.error());
  return not_yet_available_on_pool(call);
}

CommandOutcome prepare_msix_migration_shortcuts(CommandCall& call) {
  auto args = call.args(Arg<records::WriteRealCodexConfigInput>{"input"},
                        Arg<std::optional<bool>>{"ownAccount"});
  if (!args) return fail(args.error());
  return not_yet_available_on_pool(call);
}

CommandOutcome set_windows_chatgpt_locale_proxy(CommandCall& call) {
  auto args = call.args(Arg<bool>{"enabled"});
  if (!args) return fail(args.error());
  return not_yet_available_on_pool(call);
}

CommandOutcome windows_chatgpt_locale_proxy_enabled(CommandCall&) { return not_yet_available(); }

CommandOutcome open_codex_download(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"arch"});
  if (!args) return fail(args.error());
  return fail("请在 Wrenlow 中使用一键安装 ChatGPT");
}

CommandOutcome codex_dmg_url(CommandCall& call) {
  // The mirror has one Windows x64 package; `arch` is decoded but does not choose anything.
  auto args = call.args(Arg<std::string>{"arch"});
  if (!args) return fail(args.error());
  return answer(std::string(settings::kPackageMirror) + "/latest/win-x64");
}

CommandOutcome default_gateway_base_url(CommandCall&) { return answer(settings::kGatewayBaseUrl); }

}  // namespace wrenlow::app::commands
