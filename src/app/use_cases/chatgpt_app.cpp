#include "app/use_cases/chatgpt_app.h"

#include "chatgpt/app_launch.h"
#include "chatgpt/install_commands.h"
#include "codex_home/config/cc_switch.h"

namespace wrenlow::app::use_cases {

Result<records::CodexInstallResult> install_codex_app(const chatgpt::ChatGptContext& context,
                                                      const codex_home::CommandContext& codex_home,
                                                      const chatgpt::ProgressEvents& events,
                                                      std::string_view request_id, bool force_repair) {
  WRENLOW_TRY_STATUS(codex_home::stop_cc_switch(codex_home.processes, codex_home.clock));
  return chatgpt::run_install_codex_app(context, events, request_id, force_repair);
}

Result<records::CodexUpdateResult> update_codex_app(const chatgpt::ChatGptContext& context,
                                                    const codex_home::CommandContext& codex_home,
                                                    const chatgpt::ProgressEvents& events, std::string_view request_id,
                                                    const chatgpt::UpdateExpectation& expectation) {
  WRENLOW_TRY_STATUS(codex_home::stop_cc_switch(codex_home.processes, codex_home.clock));
  return chatgpt::run_update_codex_app(context, events, request_id, expectation);
}

Result<records::CodexOpenResult> open_codex_app(const chatgpt::ChatGptContext& context,
                                                const codex_home::CommandContext& codex_home) {
  WRENLOW_TRY_STATUS(codex_home::stop_cc_switch(codex_home.processes, codex_home.clock));
  return chatgpt::prepare_chatgpt_app(context);
}

}  // namespace wrenlow::app::use_cases
