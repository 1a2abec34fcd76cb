#include "app/command_services.h"

#include "chatgpt/app_launch.h"

namespace wrenlow::app {

void connect_chatgpt_close(CommandServices& services) {
  services.codex_home.close_chatgpt_for_config_write = [chatgpt = services.chatgpt] {
    return chatgpt::close_chatgpt_for_config_write(chatgpt);
  };
}

CommandServices program_command_services() {
  CommandServices services{
      codex_home::CommandContext{
          platform::system_credential_service(), codex_home::system_process_control(), system_clock(), {}, {}},
      std::nullopt, chatgpt::ChatGptContext{}};
  connect_chatgpt_close(services);
  return services;
}

}  // namespace wrenlow::app
