// A failure of the WeChat worker: a message that may carry the failure it was caused by, and so
// on. Users see either the outermost message alone or the whole chain joined by ": ".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wrenlow::connect {

class ErrorChain {
 public:
  ErrorChain() = default;
  explicit ErrorChain(std::string message) { messages_.push_back(std::move(message)); }
  // `message` caused by `cause`.
  ErrorChain(std::string message, ErrorChain cause) : ErrorChain(std::move(cause).wrapped(std::move(message))) {}

  // A failure that only says the wait it came from was given up because a stop was asked for.
  static ErrorChain stopped();

  // This failure as the cause of a new outermost `message`.
  ErrorChain wrapped(std::string message) &&;
  ErrorChain wrapped(std::string message) const&;

  // Outermost first.
  const std::vector<std::string>& messages() const { return messages_; }
  const std::string& plain_text() const;
  std::string full_text() const;
  bool is_stopped() const { return stopped_; }

  bool operator==(const ErrorChain&) const = default;

 private:
  std::vector<std::string> messages_;
  bool stopped_ = false;
};

// `message` caused by a failure given as text (an outside library's or the system's message).
ErrorChain chain(std::string message, std::string cause);

// An exhausted gateway quota, recognised in the full text with ASCII letters lower-cased.
bool is_quota_error(const ErrorChain& failure);

}  // namespace wrenlow::connect
