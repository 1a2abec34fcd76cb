#include "connect/app_server/codex_conversation.h"

#include <algorithm>
#include <vector>

#include "base/path_text.h"
#include "base/text.h"

namespace wrenlow::connect {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// A thread or turn id: the text under the first keys, else under the nested member's.
std::optional<std::string> find_id(const json::Value& result, std::string_view first_key, std::string_view nested) {
  if (auto id = find_text_value(&result, {first_key, "id"})) return id;
  if (const json::Value* inner = result.get(nested)) return find_text_value(inner, {"id", first_key});
  return std::nullopt;
}

}  // namespace

std::string sandbox_mode(std::string_view sandbox) {
  const std::string_view mode = trim_white_space(sandbox);
  if (mode == "danger-full-access" || mode == "workspace-write") return std::string(mode);
  return "read-only";
}

json::Value thread_start_params(const CodexRunConfig& config) {
  json::Value params = json::Value::object();
  params.set("cwd", utf8_lossy(path_to_utf8(config.work_dir)));
  params.set("experimentalRawEvents", false);
  params.set("persistExtendedHistory", false);
  params.set("approvalPolicy", "never");
  params.set("sandbox", sandbox_mode(config.sandbox));
  if (std::string model = trimmed(config.model); !model.empty()) params.set("model", std::move(model));
  return params;
}

json::Value thread_resume_params(const CodexRunConfig& config, std::string_view thread_id) {
  json::Value params = thread_start_params(config);
  params.set("persistExtendedHistory", true);
  params.set("threadId", trimmed(thread_id));
  return params;
}

json::Value turn_start_params(const CodexRunConfig& config, std::string_view thread_id, std::string_view prompt) {
  json::Value input = json::Value::object();
  input.set("type", "text");
  input.set("text", std::string(prompt));
  input.set("text_elements", json::Value::array());
  json::Value inputs = json::Value::array();
  inputs.push_back(std::move(input));
  json::Value params = json::Value::object();
  params.set("threadId", std::string(thread_id));
  params.set("input", std::move(inputs));
  params.set("approvalPolicy", "never");
  if (std::string model = trimmed(config.model); !model.empty()) params.set("model", std::move(model));
  return params;
}

Result<std::string, ErrorChain> ensure_codex_thread(AppServerConnection& connection,
                                                    const std::optional<std::string>& remembered,
                                                    const StopCheck& stop) {
  json::Value params;
  std::string method;
  if (remembered && !trim_white_space(*remembered).empty()) {
    params = thread_resume_params(connection.run_config, *remembered);
    method = "thread/resume";
  } else {
    params = thread_start_params(connection.run_config);
    method = "thread/start";
  }
  WRENLOW_TRY(json::Value result,
              app_server_request(connection, method, params, connection.limits.thread_request, stop));
  if (auto id = find_id(result, "threadId", "thread")) return std::move(*id);
  return err(ErrorChain("Codex app-server " + method + " 未返回 thread id"));
}

std::optional<std::string> completed_item_text(const json::Value& message) {
  const json::Value* params = message.get("params");
  const json::Value* item = params != nullptr ? params->get("item") : nullptr;
  if (item == nullptr) return std::nullopt;
  const auto type = item->get_string("type");
  if (!type || (*type != "output_text" && *type != "assistantMessage" && *type != "agentMessage")) {
    return std::nullopt;
  }
  auto text = find_text_value(item, {"text", "content", "output_text"});
  if (!text) return std::nullopt;
  std::string kept = trimmed(*text);
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string error_notification_text(const std::optional<std::string>& text) {
  return text ? *text : std::string("Codex app-server 返回未知错误");
}

Result<CodexTurnResult, ErrorChain> run_codex_turn(AppServerConnection& connection, std::string_view thread_id,
                                                   std::string_view prompt, const StopCheck& stop) {
  const std::uint64_t id = take_request_id(connection);
  json::Value request = json::Value::object();
  request.set("jsonrpc", "2.0");
  request.set("id", id);
  request.set("method", "turn/start");
  request.set("params", turn_start_params(connection.run_config, thread_id, prompt));
  WRENLOW_TRY_STATUS(app_server_write_message(connection, request));

  bool started = false;
  bool finished = false;
  std::vector<std::string> kept;
  const SteadyTime deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(connection.limits.turn);
  for (;;) {
    if (started && finished) {
      CodexTurnResult result;
      for (const std::string& text : kept) {
        if (!result.text.empty()) result.text += "\n\n";
        result.text += text;
      }
      return result;
    }
    if (stop.requested()) return err(ErrorChain::stopped());
    const SteadyTime now = std::chrono::steady_clock::now();
    if (now >= deadline) return err(ErrorChain("等待 Codex 回复超时"));
    WRENLOW_TRY(json::Value message, app_server_read_message(connection, deadline - now, stop));
    if (is_server_request(message)) {
      WRENLOW_TRY_STATUS(answer_server_request(connection, message));
      continue;
    }
    if (is_response_to(message, id)) {
      if (auto error = jsonrpc_error_text(message))
        return err(told_by_codex(ErrorChain("Codex turn/start 失败：" + *error)));
      const json::Value* result = message.get("result");
      const json::Value none;
      if (!find_id(result != nullptr ? *result : none, "turnId", "turn")) {
        return err(ErrorChain("Codex turn/start 未返回 turn id"));
      }
      started = true;
      continue;
    }
    const auto method = message.get_string("method");
    if (!method) continue;
    if (*method == "item/completed") {
      auto text = completed_item_text(message);
      if (text && std::find(kept.begin(), kept.end(), *text) == kept.end()) kept.push_back(std::move(*text));
    } else if (*method == "turn/completed") {
      finished = true;
    } else if (*method == "thread/status/changed") {
      const json::Value* params = message.get("params");
      const json::Value* status = params != nullptr ? params->get("status") : nullptr;
      if (status != nullptr && status->get("type") != nullptr) status = status->get("type");
      if (status != nullptr && status->as_string() != nullptr && *status->as_string() == "idle") finished = true;
    } else if (*method == "error") {
      const json::Value* params = message.get("params");
      // While the app-server retries a request it reports each failed attempt; only a failure
      // it gives up on ends the turn (ending early would run the prompt a second time by exec).
      if (params != nullptr && params->get_bool("willRetry") == true) continue;
      return err(told_by_codex(ErrorChain(error_notification_text(find_text_value(params, {"message", "error"})))));
    }
  }
}

}  // namespace wrenlow::connect
