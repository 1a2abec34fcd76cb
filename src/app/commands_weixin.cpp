// Commands of the WeChat connection. The asynchronous ones do their work in the task itself.
#include "app/command_services.h"
#include "app/commands.h"
#include "connect/weixin_settings.h"

namespace wrenlow::app::commands {

CommandAnswer weixin_connect_start(CommandCall&) { return not_yet_available(); }

CommandAnswer weixin_connect_stop(CommandCall&) { return not_yet_available(); }

CommandAnswer weixin_connect_status(CommandCall&) { return not_yet_available(); }

CommandAnswer weixin_connect_settings(CommandCall& call) {
  const auto& place = call.services().weixin_settings;
  return answer(connect::weixin_connect_settings(place ? *place : connect::live_weixin_settings_place()));
}

CommandAnswer weixin_connect_save_settings(CommandCall& call) {
  auto args = call.args(Arg<records::WeixinSettingsInput>{"input"});
  if (!args) return fail(args.error());
  return not_yet_available();
}

CommandAnswer weixin_connect_qr_start(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"baseUrl"}, Arg<std::string>{"routeTag"});
  if (!args) return fail(args.error());
  return not_yet_available();
}

CommandAnswer weixin_connect_qr_status(CommandCall&) { return not_yet_available(); }

CommandAnswer weixin_connect_logout_stop(CommandCall&) { return not_yet_available(); }

CommandAnswer weixin_connect_runtime_status(CommandCall&) { return not_yet_available(); }

}  // namespace wrenlow::app::commands
