#include "connect/error_chain.h"

#include "base/text.h"

namespace wrenlow::connect {

ErrorChain ErrorChain::stopped() {
  ErrorChain e("stopped");
  e.stopped_ = true;
  return e;
}

ErrorChain ErrorChain::wrapped(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

ErrorChain ErrorChain::wrapped(std::string message) const& {
  ErrorChain copy = *this;
  return std::move(copy).wrapped(std::move(message));
}

const std::string& ErrorChain::plain_text() const {
  static const std::string empty;
  return messages_.empty() ? empty : messages_.front();
}

std::string ErrorChain::full_text() const {
  std::string out;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) out += ": ";
    out += messages_[i];
  }
  return out;
}

ErrorChain chain(std::string message, std::string cause) {
  return ErrorChain(std::move(message), ErrorChain(std::move(cause)));
}

ErrorChain ErrorChain::of_kind(FailureKind kind) && {
  kind_ = kind;
  return std::move(*this);
}

ErrorChain told_by_codex(ErrorChain failure) {
  const std::string text = to_ascii_lower(failure.full_text());
  for (const char* marker : {"quota_exceeded", "可用额度已用完", "调用额度已用完"}) {
    if (text.find(marker) != std::string::npos) return std::move(failure).of_kind(FailureKind::kQuotaExhausted);
  }
  return failure;
}

}  // namespace wrenlow::connect
