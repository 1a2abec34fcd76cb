// Installing, updating and opening the ChatGPT app. CC Switch rewrites the Codex home the app
// reads, so each of them ends it before the app is touched; its failure text ends the command.
#pragma once

#include <string_view>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "chatgpt/install_flow.h"
#include "codex_home/config/command_context.h"
#include "records/chatgpt_app.h"

namespace wrenlow::app::use_cases {

Result<records::CodexInstallResult> install_codex_app(const chatgpt::ChatGptContext& context,
                                                      const codex_home::CommandContext& codex_home,
                                                      const chatgpt::ProgressEvents& events,
                                                      std::string_view request_id, bool force_repair);

Result<records::CodexUpdateResult> update_codex_app(const chatgpt::ChatGptContext& context,
                                                    const codex_home::CommandContext& codex_home,
                                                    const chatgpt::ProgressEvents& events, std::string_view request_id,
                                                    const chatgpt::UpdateExpectation& expectation);

Result<records::CodexOpenResult> open_codex_app(const chatgpt::ChatGptContext& context,
                                                const codex_home::CommandContext& codex_home);

}  // namespace wrenlow::app::use_cases
