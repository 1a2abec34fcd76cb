// A failure of the WeChat worker: a message that may carry the failure it was caused by, and so
// on. Users see either the outermost message alone or the whole chain joined by ": ".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wrenlow::connect {

// What a failure is where a caller acts on it rather than only shows it. The kind is decided once,
// where the failure is made (for a peer's own words, where those words come in), and travels with
// the failure when it is wrapped.
enum class FailureKind {
  kOther,
  kSessionExpired,  // the bot API refused a poll because the bot's login expired
  kQuotaExhausted,  // the gateway has no calls left for the user this month
};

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
  FailureKind kind() const { return kind_; }
  // The same failure, of `kind`.
  ErrorChain of_kind(FailureKind kind) &&;

  bool operator==(const ErrorChain&) const = default;

 private:
  std::vector<std::string> messages_;
  bool stopped_ = false;
  FailureKind kind_ = FailureKind::kOther;
};

// `message` caused by a failure given as text (an outside library's or the system's message).
ErrorChain chain(std::string message, std::string cause);

// A failure whose messages quote the Codex tool's or its app-server's own words: those words are
// read here, once, for an exhausted gateway quota (the gateway's marks, in any ASCII case).
ErrorChain told_by_codex(ErrorChain failure);

}  // namespace wrenlow::connect
