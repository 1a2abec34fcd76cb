// A prompt answered inside a Codex thread: the thread is resumed or started, then one turn runs on
// it and its assistant texts are the reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "connect/app_server/app_server_connection.h"

namespace wrenlow::connect {

struct CodexTurnResult {
  std::string text;  // may be empty
};

// The sandbox mode the client asks for: "danger-full-access" and "workspace-write" as given
// (trimmed), anything else "read-only".
std::string sandbox_mode(std::string_view sandbox);

json::Value thread_start_params(const CodexRunConfig& config);
json::Value thread_resume_params(const CodexRunConfig& config, std::string_view thread_id);
json::Value turn_start_params(const CodexRunConfig& config, std::string_view thread_id, std::string_view prompt);

// Resumes the remembered thread (when it is not blank) or starts a new one; the thread's id.
Result<std::string, ErrorChain> ensure_codex_thread(AppServerConnection& connection,
                                                    const std::optional<std::string>& remembered,
                                                    const StopCheck& stop = {});

// Runs one turn; the kept assistant texts joined by a blank line. A stop asked for through
// `stop` abandons it at its next look (the connection may then hold unread messages).
Result<CodexTurnResult, ErrorChain> run_codex_turn(AppServerConnection& connection, std::string_view thread_id,
                                                   std::string_view prompt, const StopCheck& stop = {});

// The assistant text of an "item/completed" notification, trimmed; none when empty.
std::optional<std::string> completed_item_text(const json::Value& message);
std::string error_notification_text(const std::optional<std::string>& text);

}  // namespace wrenlow::connect
