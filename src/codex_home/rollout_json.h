// The parsed first line of a rollout: just the questions the provider move asks of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow::codex_home {

class RolloutJson {
 public:
  // One JSON value and nothing else; failures are the JSON reader's texts.
  static Result<RolloutJson> parse(std::string_view line);

  RolloutJson(const RolloutJson& other);
  RolloutJson(RolloutJson&&) noexcept;
  RolloutJson& operator=(RolloutJson&&) noexcept;
  ~RolloutJson();

  // "type" is the string "session_meta" and "payload"."model_provider" is the string `provider`.
  bool is_session_meta_of(std::string_view provider) const;
  // "payload"."id" is the string `thread_id`.
  bool has_thread_id(std::string_view thread_id) const;
  // The same value with "payload"."model_provider" set to `provider`.
  RolloutJson with_provider(std::string_view provider) const;

  // JSON value equality: members compared by name, their order ignored.
  bool operator==(const RolloutJson& other) const;

 private:
  struct Value;
  explicit RolloutJson(std::unique_ptr<Value> value);
  std::unique_ptr<Value> value_;
};

// `text` as a JSON string, quotes and escapes included, exactly as the record writer writes it.
std::string json_string_text(std::string_view text);

}  // namespace wrenlow::codex_home
