// The two ways the WeChat worker runs the Codex tool: a long-lived app-server child, initialized
// over its JSON-RPC connection, and one exec run for a single prompt.
#pragma once

#include <string>
#include <string_view>

#include "connect/app_server/app_server_connection.h"
#include "connect/app_server/codex_conversation.h"

namespace wrenlow::connect {

// The "initialize" request's parameters: who the client is, no capabilities.
json::Value initialize_params();

// `codex_path` trimmed; "codex" when nothing is left.
std::string codex_program(const CodexRunConfig& config);

// A bare command name always passes (the system's program search finds it at the start); a path
// must exist and must not name a folder.
Status<ErrorChain> validate_codex_cli_path(std::string_view program);

// Spawns "<program> app-server --stdio" with CODEX_HOME set and initializes it. A stop asked for
// through `stop` abandons the start (the child is ended) at the next look.
Result<AppServerConnection, ErrorChain> start_app_server(const CodexRunConfig& config, const StopCheck& stop = {},
                                                         const AppServerLimits& limits = {});

// One "codex exec" run for the prompt; its standard output is the reply.
Result<CodexTurnResult, ErrorChain> run_codex_exec(const CodexRunConfig& config, std::string_view prompt,
                                                   const StopCheck& stop = {},
                                                   Duration limit = std::chrono::seconds(600));

// The arguments of that run, in order.
std::vector<std::string> codex_exec_arguments(const CodexRunConfig& config, std::string_view prompt);

}  // namespace wrenlow::connect
