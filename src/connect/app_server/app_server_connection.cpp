#include "connect/app_server/app_server_connection.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "base/text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wrenlow::connect {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

// The next whole line of `buffer` (its line end removed), taken out of it.
std::optional<std::string> take_line(std::string& buffer) {
  const auto end = buffer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string_view trim_leading_zeros(std::string_view hex) {
  while (hex.size() > 1 && hex.front() == '0') hex.remove_prefix(1);
  return hex;
}

const char kInvalidUtf8[] = "stream did not contain valid UTF-8";

enum class LineOutcome { Line, End, TimedOut, Stopped };

// Reads until `buffer` holds a line, the stream ends, `deadline` passes, or a stop is asked for
// (looked at every cadence). At the end a last unterminated line still counts as a line.
Result<LineOutcome, ErrorChain> read_line(platform::ChildOutputPipe& pipe, std::string& buffer, std::string& line,
                                          SteadyTime deadline, const StopCheck& stop) {
  for (;;) {
    if (auto taken = take_line(buffer)) {
      line = std::move(*taken);
      return LineOutcome::Line;
    }
    if (stop.requested()) return LineOutcome::Stopped;
    const SteadyTime now = steady_now();
    if (now >= deadline) return LineOutcome::TimedOut;
    SteadyTime slice_end = deadline;
    if (stop.flag != nullptr && stop.cadence > Duration::zero()) slice_end = std::min(deadline, now + stop.cadence);
    auto state = pipe.read_until(buffer, slice_end);
    if (!state) return err(ErrorChain(state.error()));
    if (*state == platform::ChildOutputPipe::ReadState::End) {
      if (buffer.empty()) return LineOutcome::End;
      line = std::exchange(buffer, std::string());
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return LineOutcome::Line;
    }
  }
}

// A child that is exiting closes its pipes a moment before the system reports it as ended: its
// status is asked for during a short grace period, so the exit code is not lost to that gap.
std::optional<platform::ExitStatus> exit_status_soon(platform::Child& child) {
  constexpr auto kGrace = std::chrono::milliseconds(50);
  const SteadyTime until = steady_now() + kGrace;
  for (;;) {
    auto exited = child.try_wait();
    if (!exited) return std::nullopt;
    if (*exited) return **exited;
    if (steady_now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

AppServerConnection& AppServerConnection::operator=(AppServerConnection&& other) noexcept {
  if (this != &other) {
    child.kill_tree();
    child = std::move(other.child);
    stdout_pipe = std::move(other.stdout_pipe);
    stdout_buffer = std::move(other.stdout_buffer);
    run_config = std::move(other.run_config);
    next_id = other.next_id;
    alive = other.alive;
    limits = other.limits;
  }
  return *this;
}

AppServerConnection::~AppServerConnection() { child.kill_tree(); }

Status<ErrorChain> app_server_write_message(AppServerConnection& connection, const json::Value& message) {
  std::string bytes;
  bytes.reserve(128);
  bytes = json::to_json(message);
  bytes.push_back('\n');
  auto written = connection.child.write_stdin(bytes);
  if (!written) return err(ErrorChain(written.error()).wrapped("写入 Codex app-server 失败"));
  // Pipe writes go straight to the system: there is nothing left to flush.
  return {};
}

Result<json::Value, ErrorChain> app_server_read_message(AppServerConnection& connection, Duration limit,
                                                        const StopCheck& stop) {
  for (;;) {
    std::string line;
    const SteadyTime deadline = steady_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    WRENLOW_TRY(LineOutcome outcome, read_line(connection.stdout_pipe, connection.stdout_buffer, line, deadline, stop));
    switch (outcome) {
      case LineOutcome::Stopped:
        return err(ErrorChain::stopped());
      case LineOutcome::TimedOut:
        return err(ErrorChain("等待 Codex app-server 响应超时"));
      case LineOutcome::End: {
        connection.alive = false;
        if (auto status = exit_status_soon(connection.child)) {
          return err(ErrorChain("Codex app-server 已关闭：" + exit_status_text(*status)));
        }
        return err(ErrorChain("Codex app-server 已关闭"));
      }
      case LineOutcome::Line:
        break;
    }
    if (!is_valid_utf8(line)) return err(ErrorChain(kInvalidUtf8));
    const std::string_view text = trim_white_space(line);
    if (text.empty()) continue;
    // The app-server is an outside program: a member it repeats is taken at its last value.
    auto value = json::parse(text, json::ParseOptions{json::Duplicates::KeepLast});
    if (!value) continue;
    return std::move(*value);
  }
}

std::uint64_t take_request_id(AppServerConnection& connection) {
  const std::uint64_t id = connection.next_id;
  if (connection.next_id != std::numeric_limits<std::uint64_t>::max()) ++connection.next_id;
  return id;
}

bool is_server_request(const json::Value& message) {
  return message.get("id") != nullptr && message.get_string("method").has_value();
}

bool is_response_to(const json::Value& message, std::uint64_t id) {
  const json::Value* found = message.get("id");
  if (found == nullptr) return false;
  const json::Number* number = found->as_number();
  if (number == nullptr || number->kind() != json::Number::Kind::UnsignedInteger) return false;
  return number->as_u64() == id;
}

Result<json::Value, ErrorChain> app_server_request(AppServerConnection& connection, std::string_view method,
                                                   const json::Value& params, Duration limit, const StopCheck& stop) {
  const std::uint64_t id = take_request_id(connection);
  json::Value request = json::Value::object();
  request.set("jsonrpc", "2.0");
  request.set("id", id);
  request.set("method", std::string(method));
  request.set("params", params);
  WRENLOW_TRY_STATUS(app_server_write_message(connection, request));
  const SteadyTime deadline = steady_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  for (;;) {
    const SteadyTime now = steady_now();
    if (now >= deadline) return err(ErrorChain("Codex app-server " + std::string(method) + " 请求超时"));
    WRENLOW_TRY(json::Value message, app_server_read_message(connection, deadline - now, stop));
    if (is_server_request(message)) {
      WRENLOW_TRY_STATUS(answer_server_request(connection, message));
      continue;
    }
    if (!is_response_to(message, id)) continue;
    if (auto error = jsonrpc_error_text(message)) {
      return err(told_by_codex(ErrorChain("Codex app-server " + std::string(method) + " 失败：" + *error)));
    }
    const json::Value* result = message.get("result");
    return result != nullptr ? *result : json::Value();
  }
}

std::optional<json::Value> server_request_reply(const json::Value& message) {
  const json::Value* id = message.get("id");
  if (id == nullptr) return std::nullopt;
  const std::string_view method = message.get_string("method").value_or(std::string_view{});
  json::Value reply = json::Value::object();
  reply.set("jsonrpc", "2.0");
  reply.set("id", *id);
  json::Value result = json::Value::object();
  if (method == "item/tool/call") {
    json::Value item = json::Value::object();
    item.set("text", "tool not available on this client");
    item.set("type", "inputText");
    json::Value items = json::Value::array();
    items.push_back(std::move(item));
    result.set("contentItems", std::move(items));
    result.set("success", false);
  } else if (method == "item/tool/requestUserInput") {
    result.set("answers", json::Value::object());
  } else if (method == "item/commandExecution/requestApproval" || method == "item/fileChange/requestApproval") {
    result.set("decision", "decline");
  } else if (method == "item/permissions/requestApproval") {
    result.set("permissions", json::Value::object());
  } else {
    json::Value error = json::Value::object();
    error.set("code", -32601);
    error.set("message", "method not found");
    reply.set("error", std::move(error));
    return reply;
  }
  reply.set("result", std::move(result));
  return reply;
}

Status<ErrorChain> answer_server_request(AppServerConnection& connection, const json::Value& message) {
  auto reply = server_request_reply(message);
  if (!reply) return {};
  return app_server_write_message(connection, *reply);
}

std::optional<std::string> find_text_value(const json::Value* value, const std::vector<std::string_view>& keys) {
  if (value == nullptr) return std::nullopt;
  if (const std::string* text = value->as_string()) return *text;
  if (const json::Value::Array* items = value->as_array()) {
    std::optional<std::string> joined;
    for (const json::Value& item : *items) {
      auto text = find_text_value(&item, keys);
      if (!text) continue;
      if (joined) {
        *joined += '\n';
        *joined += *text;
      } else {
        joined = std::move(text);
      }
    }
    return joined;
  }
  if (value->is_object()) {
    for (std::string_view key : keys) {
      if (auto text = find_text_value(value->get(key), keys)) return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> jsonrpc_error_text(const json::Value& message) {
  const json::Value* error = message.get("error");
  if (error == nullptr) return std::nullopt;
  if (auto text = find_text_value(error, {"message", "error"})) return text;
  return json::to_json(*error);
}

std::string exit_status_text(const platform::ExitStatus& status) {
  if (status.kind == platform::ExitStatus::Kind::Killed) {
    // A killed child's code is the shell's 128 plus the signal's number.
    return "signal: " + std::to_string(status.code - 128);
  }
  const auto code = static_cast<std::uint32_t>(status.code);
  if ((code & 0x80000000u) != 0) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kDigits[(code >> shift) & 0xFu]);
    return "exit code: 0x" + std::string(trim_leading_zeros(hex));
  }
  return "exit code: " + std::to_string(status.code);
}

void collect_app_server_output(platform::ChildOutputPipe error_stream, const std::shared_ptr<StderrLines>& buffer) {
  std::string pending;
  for (;;) {
    std::string line;
    auto outcome = read_line(error_stream, pending, line, SteadyTime::max(), StopCheck{});
    if (!outcome || *outcome != LineOutcome::Line) return;
    if (!is_valid_utf8(line)) return;
    const std::string_view text = trim_white_space(line);
    if (text.empty()) continue;
    auto guard = buffer->lines.lock();
    if (guard.broken()) continue;
    if (guard->size() >= StderrLines::kKept) guard->pop_front();
    guard->emplace_back(text);
  }
}

std::string recent_app_server_output(StderrLines& buffer) {
  auto guard = buffer.lines.lock();
  if (guard.broken()) return {};
  std::string out;
  for (const std::string& line : *guard) {
    if (!out.empty()) out += "；";
    out += line;
  }
  return out;
}

}  // namespace wrenlow::connect
