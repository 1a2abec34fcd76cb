// Decoding of a front-end command's arguments. The page calls a command with one JSON object of
// named arguments (already parsed into a value tree), or with a raw byte body. Each argument is
// looked up by its exact name and read by its kind's reader; every failure comes back as
//   "invalid args `{key}` for command `{command}`: {inner}"
// where the inner text is "command {command} missing required key {key}", "command {command}
// expected a value for key {key} but the IPC call used a bytes payload", or the reader's text.
//
//   WRENLOW_TRY(auto input, json::decode_arg<WriteRealCodexConfigInput>(args, "write_real_codex_config", "input"));
//   WRENLOW_TRY(std::optional<bool> force, json::decode_arg<std::optional<bool>>(args, "install_codex_app",
//   "forceRepair"));
//
// A std::optional<K> argument may be absent or null (both: not given); any other argument must be
// present, and null reaches its reader (which refuses it unless the kind takes null).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/record.h"
#include "json/value.h"

namespace wrenlow::json {

class CommandArgs {
 public:
  // The parsed argument object of a call.
  explicit CommandArgs(Value object) : object_(std::move(object)) {}
  // A call made with a raw byte body: it has no named arguments.
  static CommandArgs bytes_payload() { return CommandArgs(); }

  bool is_bytes_payload() const { return bytes_; }
  // The named argument; nullptr when absent (or when the payload is not an object).
  const Value* find(std::string_view key) const { return object_.get(key); }

 private:
  CommandArgs() : bytes_(true) {}
  Value object_;
  bool bytes_ = false;
};

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view inner);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

namespace detail {
template <class T>
inline constexpr bool is_std_optional_v = false;
template <class T>
inline constexpr bool is_std_optional_v<std::optional<T>> = true;
}  // namespace detail

template <Encodable T>
Result<T> decode_arg(const CommandArgs& args, std::string_view command, std::string_view key) {
  if (args.is_bytes_payload()) return err(invalid_args_text(command, key, bytes_payload_text(command, key)));
  const Value* v = args.find(key);
  if (v == nullptr) {
    if constexpr (detail::is_std_optional_v<T>)
      return Result<T>(T{});
    else
      return err(invalid_args_text(command, key, missing_key_text(command, key)));
  }
  auto decoded = from_value<T>(*v);
  if (!decoded) return err(invalid_args_text(command, key, decoded.error()));
  return decoded;
}

}  // namespace wrenlow::json
