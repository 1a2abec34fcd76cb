#include "connect/error_chain.h"

namespace wrenlow::connect {

std::string ChainError::full_text() const {
  std::string text = message_;
  for (const ChainError* next = cause(); next != nullptr; next = next->cause()) {
    text += ": ";
    text += next->message();
  }
  return text;
}

ChainError chain(std::string message, std::string cause) {
  return ChainError(std::move(message), ChainError(std::move(cause)));
}

}  // namespace wrenlow::connect
