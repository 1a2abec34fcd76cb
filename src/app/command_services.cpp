#include "app/command_services.h"

namespace wrenlow::app {

CommandServices program_command_services() {
  return CommandServices{
      codex_home::CommandContext{
          platform::system_credential_service(), codex_home::system_process_control(), system_clock(), {}, {}},
      std::nullopt, chatgpt::ChatGptContext{}};
}

}  // namespace wrenlow::app
