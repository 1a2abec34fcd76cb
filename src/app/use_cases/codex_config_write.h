// Switching the user's real Codex home between the gateway and the own account. Both directions
// first end CC Switch and close the ChatGPT app, which would otherwise write the same files; the
// gateway direction checks the remembered login before and again after those closes.
#pragma once

#include "app/use_cases/program_stops.h"
#include "base/result.h"
#include "codex_home/config/command_context.h"
#include "records/login_session.h"

namespace wrenlow::app::use_cases {

// Checks, stops CC Switch, closes the ChatGPT app, checks the login again, and switches.
Result<records::CodexConfigPaths> write_real_codex_config(const records::WriteRealCodexConfigInput& input,
                                                          const codex_home::CommandContext& context,
                                                          const ProgramStops& stops);

// Stops CC Switch, closes the ChatGPT app, switches back, and answers the new status. Needs no
// vendor login.
Result<records::CodexAccountStatus> switch_codex_to_own_account(const codex_home::CommandContext& context,
                                                                const ProgramStops& stops);

}  // namespace wrenlow::app::use_cases
