#include "app/use_cases/codex_config_write.h"

#include "codex_home/config/cc_switch.h"
#include "codex_home/config/codex_config_commands.h"

namespace wrenlow::app::use_cases {

Result<records::CodexConfigPaths> write_real_codex_config(const records::WriteRealCodexConfigInput& input,
                                                          const codex_home::CommandContext& context,
                                                          const ProgramStops& stops) {
  WRENLOW_TRY_STATUS(codex_home::check_real_codex_write(input, context.credentials));
  WRENLOW_TRY_STATUS(codex_home::stop_cc_switch(context.processes, context.clock));
  WRENLOW_TRY_STATUS(stops.close_chatgpt());
  // The login may have changed while the programs were being closed.
  WRENLOW_TRY_STATUS(codex_home::check_remembered_session(input.device_token, context.credentials));
  return codex_home::write_gateway_codex_home(input, context.clock);
}

Result<records::CodexAccountStatus> switch_codex_to_own_account(const codex_home::CommandContext& context,
                                                                const ProgramStops& stops) {
  WRENLOW_TRY_STATUS(codex_home::stop_cc_switch(context.processes, context.clock));
  WRENLOW_TRY_STATUS(stops.close_chatgpt());
  return codex_home::restore_own_codex_home(context.clock);
}

}  // namespace wrenlow::app::use_cases
