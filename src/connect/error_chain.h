// A failure that may carry the failure it was caused by, and so on. Users see either the plain
// text (the outermost message alone) or the full text (every message, outermost first, joined by
// ": "); each caller says which.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace wrenlow::connect {

class ChainError {
 public:
  ChainError() = default;
  explicit ChainError(std::string message) : message_(std::move(message)) {}
  ChainError(std::string message, ChainError cause)
      : message_(std::move(message)), cause_(std::make_shared<const ChainError>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  const ChainError* cause() const { return cause_.get(); }
  // The outermost message alone.
  const std::string& plain_text() const { return message_; }
  // Every message of the chain, outermost first, joined by ": ".
  std::string full_text() const;

 private:
  std::string message_;
  std::shared_ptr<const ChainError> cause_;
};

// `message` on a cause given as text (an outside library's or the system's message).
ChainError chain(std::string message, std::string cause);

}  // namespace wrenlow::connect
