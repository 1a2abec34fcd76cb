// The wire to a Codex app-server child: JSON-RPC 2.0, one compact JSON object per line on the
// child's standard input and output; requests and their responses, the fixed answers to the
// server's own requests, and the last lines the child wrote to its standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "base/stop.h"
#include "connect/codex_run_config.h"
#include "connect/error_chain.h"
#include "json/value.h"
#include "platform/process.h"

namespace wrenlow::connect {

// Who may make a wait give up, and how often the wait looks: a wait sleeps at most `cadence`
// between two looks at the flag. Without a flag nothing is ever abandoned.
struct StopCheck {
  const StopFlag* flag = nullptr;
  Duration cadence = std::chrono::milliseconds(200);

  bool requested() const { return flag != nullptr && flag->is_requested(); }
};

// The time limits of one connection; the defaults are the protocol's, tests shorten them.
struct AppServerLimits {
  Duration initialize = std::chrono::seconds(20);
  Duration thread_request = std::chrono::seconds(120);
  Duration turn = std::chrono::seconds(600);
};

// The last non-empty lines a child wrote to its standard error, shared between the collector and
// whoever started the child.
struct StderrLines {
  static constexpr std::size_t kKept = 8;
  PoisonableMutex<std::deque<std::string>> lines;
};

// One running app-server child. Used by one task at a time; dropping it ends the child.
struct AppServerConnection {
  AppServerConnection() = default;
  AppServerConnection(AppServerConnection&&) noexcept = default;
  AppServerConnection& operator=(AppServerConnection&&) noexcept;
  AppServerConnection(const AppServerConnection&) = delete;
  AppServerConnection& operator=(const AppServerConnection&) = delete;
  ~AppServerConnection();

  platform::Child child;  // its standard input is the message writer
  platform::ChildOutputPipe stdout_pipe;
  std::string stdout_buffer;  // bytes read but not yet returned as lines
  CodexRunConfig run_config;
  std::uint64_t next_id = 1;
  bool alive = true;
  AppServerLimits limits;
};

inline constexpr std::size_t kAppServerReadBuffer = 8192;

// Writes one message as a compact line and flushes it.
Status<ErrorChain> app_server_write_message(AppServerConnection& connection, const json::Value& message);

// The next JSON line the child writes; `limit` bounds the silence before each line.
Result<json::Value, ErrorChain> app_server_read_message(AppServerConnection& connection, Duration limit,
                                                        const StopCheck& stop = {});

// Sends a request with the next id and waits at most `limit` after writing it for its response,
// answering the server's requests meanwhile. The response's "result", or null.
Result<json::Value, ErrorChain> app_server_request(AppServerConnection& connection, std::string_view method,
                                                   const json::Value& params, Duration limit,
                                                   const StopCheck& stop = {});

// The next id of the connection; it stays at the largest value once there.
std::uint64_t take_request_id(AppServerConnection& connection);

// Whether the message is a request of the server (an "id" and a text "method").
bool is_server_request(const json::Value& message);
// Whether the message is the response to request `id`: its "id" is a non-negative JSON integer
// equal to it (2.0, "2" and -2 are not 2).
bool is_response_to(const json::Value& message, std::uint64_t id);

// Writes the fixed reply to one server request: no tools, no answers, every approval declined.
Status<ErrorChain> answer_server_request(AppServerConnection& connection, const json::Value& message);
// That reply, or none for a message without an "id".
std::optional<json::Value> server_request_reply(const json::Value& message);

// The first text under the candidate keys, searching nested arrays and objects.
std::optional<std::string> find_text_value(const json::Value* value, const std::vector<std::string_view>& keys);
// The text of a response's "error" member; none when it has no such member.
std::optional<std::string> jsonrpc_error_text(const json::Value& message);

// "exit code: N" (hexadecimal "0x..." when the top bit is set), or "signal: N" for a child ended
// by a signal.
std::string exit_status_text(const platform::ExitStatus& status);

// Keeps the child's last error lines until its standard error ends.
void collect_app_server_output(platform::ChildOutputPipe error_stream, const std::shared_ptr<StderrLines>& buffer);
// The kept lines, oldest first, joined with "；".
std::string recent_app_server_output(StderrLines& buffer);

}  // namespace wrenlow::connect
