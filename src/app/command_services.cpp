#include "app/command_services.h"

#include "chatgpt/app_launch.h"

namespace wrenlow::app {

void connect_chatgpt_close(CommandServices& services) {
  services.stops.close_chatgpt_for_config_write = [chatgpt = services.chatgpt] {
    return chatgpt::close_chatgpt_for_config_write(chatgpt);
  };
}

CommandServices program_command_services(const ServiceLocations& locations) {
  std::shared_ptr<connect::WeixinDesktop> weixin =
      connect::make_program_weixin_desktop(platform::system_credential_service());
  weixin->ilink_route = locations.routes.ilink;
  CommandServices services{codex_home::CommandContext{platform::system_credential_service(),
                                                      codex_home::system_process_control(), system_clock()},
                           weixin, chatgpt::ChatGptContext{locations.app_windows}};
  connect_chatgpt_close(services);
  services.stops.stop_weixin_for_logout = [weixin] { return connect::stop_weixin_for_logout(*weixin); };
  return services;
}

}  // namespace wrenlow::app
