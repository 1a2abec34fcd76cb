#include "app/command_call.h"

#include <variant>

#include "json/reader.h"
#include "json/writer.h"

namespace wrenlow::app {

json::CommandArgs command_args(const CommandPayload& payload) {
  if (std::holds_alternative<BytesPayload>(payload)) return json::CommandArgs::bytes_payload();
  // The shell hands over what the page's JSON.stringify produced. Text that does not parse has no
  // properties, so each required key is reported missing.
  Result<json::Value> parsed = json::parse(std::get<JsonPayload>(payload).text);
  return json::CommandArgs(parsed ? std::move(parsed).value() : json::Value());
}

CommandCall::CommandCall(const CommandEntry& entry, const CommandPayload& payload, CommandReply& reply,
                         TaskState& tasks, Executor& executor, const CommandServices& services,
                         std::shared_ptr<AppHandle> app)
    : entry_(entry),
      args_(command_args(payload)),
      reply_(&reply),
      tasks_(tasks),
      executor_(executor),
      services_(services),
      app_(std::move(app)) {}

void deliver(CommandReply& reply, CommandOutcome outcome) {
  if (outcome.ok) {
    reply.resolve(std::move(outcome.json));
  } else {
    reply.reject(std::move(outcome.json));
  }
}

std::string json_string(std::string_view text) {
  std::string out;
  json::Writer writer(out);
  writer.string(text);
  return out;
}

}  // namespace wrenlow::app
