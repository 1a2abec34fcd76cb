#include "app/command_services.h"

#include "chatgpt/managed_install.h"

namespace wrenlow::app {

CommandServices program_command_services() {
  chatgpt::ChatGptContext chatgpt;
  std::shared_ptr<connect::WeixinDesktop> weixin = connect::make_program_weixin_desktop(
      platform::system_credential_service(), [chatgpt] { return chatgpt::managed_codex_cli_path(chatgpt); });
  return CommandServices{codex_home::CommandContext{platform::system_credential_service(),
                                                    codex_home::system_process_control(),
                                                    system_clock(),
                                                    {},
                                                    [weixin] { return connect::stop_weixin_for_logout(*weixin); }},
                         weixin, chatgpt};
}

}  // namespace wrenlow::app
