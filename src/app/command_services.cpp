#include "app/command_services.h"

#include "chatgpt/app_launch.h"
#include "chatgpt/managed_install.h"

namespace wrenlow::app {

void connect_chatgpt_close(CommandServices& services) {
  services.codex_home.close_chatgpt_for_config_write = [chatgpt = services.chatgpt] {
    return chatgpt::close_chatgpt_for_config_write(chatgpt);
  };
}

CommandServices program_command_services(const connect::HttpRoute& ilink_route) {
  chatgpt::ChatGptContext chatgpt;
  std::shared_ptr<connect::WeixinDesktop> weixin = connect::make_program_weixin_desktop(
      platform::system_credential_service(), [chatgpt] { return chatgpt::managed_codex_cli_path(chatgpt); });
  weixin->ilink_route = ilink_route;
  CommandServices services{codex_home::CommandContext{platform::system_credential_service(),
                                                      codex_home::system_process_control(),
                                                      system_clock(),
                                                      {},
                                                      [weixin] { return connect::stop_weixin_for_logout(*weixin); }},
                           weixin, chatgpt};
  connect_chatgpt_close(services);
  // The migration's tool check is the WeChat commands' own; its message alone is the answer.
  services.migration.check_codex_cli = [](const std::filesystem::path& cli) -> Status<> {
    auto checked = connect::check_codex_cli(cli);
    if (!checked) return err(checked.error().message);
    return Ok{};
  };
  return services;
}

}  // namespace wrenlow::app
