// Commands of the WeChat connection. The two synchronous ones answer on the UI thread, bounded by
// the worker control channel's time limits; the asynchronous ones hand their work, which waits on
// the network, the worker and the Codex tool, to the blocking pool.
#include "app/command_services.h"
#include "app/commands.h"
#include "app/use_cases/weixin_connection.h"
#include "connect/commands/weixin_desktop.h"

namespace wrenlow::app::commands {
namespace {

connect::WeixinDesktop& weixin_of(const CommandCall& call) { return *call.services().weixin; }

}  // namespace

CommandAnswer weixin_connect_start(CommandCall& call) {
  return call.blocking([weixin = call.services().weixin, &chatgpt = call.services().chatgpt] {
    return use_cases::weixin_connect_start(*weixin, chatgpt);
  });
}

CommandAnswer weixin_connect_stop(CommandCall& call) { return answer(connect::weixin_connect_stop(weixin_of(call))); }

CommandAnswer weixin_connect_status(CommandCall& call) {
  return answer(connect::weixin_connect_status(weixin_of(call)));
}

CommandAnswer weixin_connect_settings(CommandCall& call) {
  return answer(connect::weixin_connect_settings(weixin_of(call).settings));
}

CommandAnswer weixin_connect_save_settings(CommandCall& call) {
  auto args = call.args(Arg<records::WeixinSettingsInput>{"input"});
  if (!args) return fail(args.error());
  return call.blocking([weixin = call.services().weixin, input = std::move(std::get<0>(args.value()))] {
    return connect::weixin_connect_save_settings(*weixin, input);
  });
}

CommandAnswer weixin_connect_qr_start(CommandCall& call) {
  auto args = call.args(Arg<std::string>{"baseUrl"}, Arg<std::string>{"routeTag"});
  if (!args) return fail(args.error());
  auto [base_url, route_tag] = std::move(args).value();
  return call.blocking(
      [weixin = call.services().weixin, base_url = std::move(base_url), route_tag = std::move(route_tag)] {
        return connect::weixin_connect_qr_start(*weixin, base_url, route_tag);
      });
}

CommandAnswer weixin_connect_qr_status(CommandCall& call) {
  return call.blocking([weixin = call.services().weixin] { return connect::weixin_connect_qr_status(*weixin); });
}

CommandAnswer weixin_connect_logout_stop(CommandCall& call) {
  return call.blocking([weixin = call.services().weixin] { return connect::stop_weixin_for_logout(*weixin); });
}

CommandAnswer weixin_connect_runtime_status(CommandCall& call) {
  return call.blocking(
      [weixin = call.services().weixin, &chatgpt = call.services().chatgpt]() -> Result<records::WeixinRuntimeStatus> {
        return use_cases::weixin_connect_runtime_status(*weixin, chatgpt);
      });
}

}  // namespace wrenlow::app::commands
