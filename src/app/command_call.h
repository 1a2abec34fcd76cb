// What a command's function gets: its arguments to decode, the process's flags and pools, the
// running app, and the ways to answer. Each command in the table is one function over this.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/command_services.h"
#include "app/command_table.h"
#include "app/executor.h"
#include "app/shell_port.h"
#include "app/task_flags.h"
#include "base/result.h"
#include "json/args.h"
#include "json/record.h"
#include "json/value.h"

namespace wrenlow::app {

// One argument by key as the page sends it, read as T: std::string (text), bool (flag),
// std::uint64_t (count), a record, or std::optional of one of them (may be absent or null).
template <class T>
struct Arg {
  std::string_view key;
  using type = T;
};

// The unit answer (JSON null).
struct Null {};

// What a command's function gives back: its answer now, or word that a blocking job it handed the
// call to will answer (see CommandCall::blocking).
class CommandAnswer {
 public:
  CommandAnswer(CommandOutcome outcome) : outcome_(std::move(outcome)) {}
  static CommandAnswer handed_over() { return CommandAnswer(); }

  // The answer to give now; empty when a blocking job gives it.
  std::optional<CommandOutcome> take() { return std::move(outcome_); }

 private:
  CommandAnswer() = default;
  std::optional<CommandOutcome> outcome_;
};

class CommandCall {
 public:
  // `reply` stays the caller's until `blocking` takes it over.
  CommandCall(const CommandEntry& entry, const CommandPayload& payload, CommandReply& reply, TaskState& tasks,
              Executor& executor, const CommandServices& services, std::shared_ptr<AppHandle> app);

  std::string_view name() const { return entry_.name; }
  TaskState& tasks() { return tasks_; }
  Executor& executor() { return executor_; }
  const CommandServices& services() const { return services_; }
  // Null only when the shell gave no handle.
  AppHandle* app() { return app_.get(); }
  // The same, shared, for work that outlives the call (a blocking job that emits events).
  std::shared_ptr<AppHandle> shared_app() const { return app_; }

  // Decodes the arguments in the order given; the first one that cannot be decoded is the
  // failure, as the text the page receives.
  template <class... A>
  Result<std::tuple<typename A::type...>> args(A... wanted) const {
    std::tuple<std::optional<typename A::type>...> slots;
    std::string failure;
    const bool ok = decode_all(slots, failure, std::index_sequence_for<A...>{}, wanted...);
    if (!ok) return err(std::move(failure));
    return std::apply([](auto&... s) { return std::tuple<typename A::type...>(std::move(*s)...); }, slots);
  }

  // A ChatGPT task slot, or the refusal text.
  Result<ChatGptTaskGuard> task_guard() { return self_update_busy_guard(tasks_); }

  // Hands `work` (returning a Result) and the call's reply to the blocking pool and returns at
  // once: the job answers with the work's outcome encoded, and an abnormal end of the job with this
  // command's own text. Nothing waits for it, so a task's thread is free as soon as it returns.
  template <class F>
  CommandAnswer blocking(F work);

 private:
  template <class Slots, std::size_t... I, class... A>
  bool decode_all(Slots& slots, std::string& failure, std::index_sequence<I...>, A... wanted) const {
    return (decode_one(std::get<I>(slots), failure, wanted) && ...);
  }

  template <class T>
  bool decode_one(std::optional<T>& slot, std::string& failure, const Arg<T>& entry) const {
    Result<T> value = json::decode_arg<T>(args_, entry_.name, entry.key);
    if (!value) {
      failure = std::move(value).error();
      return false;
    }
    slot.emplace(std::move(value).value());
    return true;
  }

  const CommandEntry& entry_;
  json::CommandArgs args_;
  CommandReply* reply_;
  TaskState& tasks_;
  Executor& executor_;
  const CommandServices& services_;
  std::shared_ptr<AppHandle> app_;
};

// The argument object of a call as the record mechanism reads it.
json::CommandArgs command_args(const CommandPayload& payload);

// One JSON string holding `text`.
std::string json_string(std::string_view text);

// Answers: a success as compact JSON text, a failure as one JSON string holding the message.
inline CommandOutcome fail(std::string_view message) { return {false, json_string(message)}; }
inline CommandOutcome answer(const Null&) { return {true, "null"}; }
inline CommandOutcome answer(bool flag) { return {true, flag ? "true" : "false"}; }
inline CommandOutcome answer(std::string_view text) { return {true, json_string(text)}; }
inline CommandOutcome answer(const char* text) { return answer(std::string_view(text)); }
inline CommandOutcome answer(const std::string& text) { return answer(std::string_view(text)); }
// A record (or an absent optional one, as null), by its writer.
template <class T>
CommandOutcome answer(const T& value) {
  return {true, json::to_json(value)};
}

// A body's outcome: its value encoded, or its message unchanged.
template <class T>
CommandOutcome answer(const Result<T>& outcome) {
  if (!outcome) return fail(outcome.error());
  return answer(outcome.value());
}
inline CommandOutcome answer(const Status<>& outcome) { return outcome ? answer(Null{}) : fail(outcome.error()); }

// Settles `reply` with `outcome`.
void deliver(CommandReply& reply, CommandOutcome outcome);

template <class F>
CommandAnswer CommandCall::blocking(F work) {
  using R = std::invoke_result_t<F&>;
  // The reply leaves the call here: what the command's function does after this cannot answer.
  run_blocking(
      executor_, entry_.job_failure, std::move(work),
      [reply = std::exchange(*reply_, CommandReply())](R outcome) mutable { deliver(reply, answer(outcome)); });
  return CommandAnswer::handed_over();
}

}  // namespace wrenlow::app
