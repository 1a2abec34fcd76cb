// The one failure value of the package library: which area failed, and what failed in English.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"

namespace wrenlow::windows_chatgpt {

enum class WindowsChatgptErrorKind { Manifest, Checksums, MsixManifest, Authenticode, CapabilityProbe, Install, Io };

class WindowsChatgptError {
 public:
  WindowsChatgptError() = default;
  WindowsChatgptError(WindowsChatgptErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static WindowsChatgptError manifest(std::string message) {
    return {WindowsChatgptErrorKind::Manifest, std::move(message)};
  }
  static WindowsChatgptError checksums(std::string message) {
    return {WindowsChatgptErrorKind::Checksums, std::move(message)};
  }
  static WindowsChatgptError msix_manifest(std::string message) {
    return {WindowsChatgptErrorKind::MsixManifest, std::move(message)};
  }
  static WindowsChatgptError authenticode(std::string message) {
    return {WindowsChatgptErrorKind::Authenticode, std::move(message)};
  }
  static WindowsChatgptError capability_probe(std::string message) {
    return {WindowsChatgptErrorKind::CapabilityProbe, std::move(message)};
  }
  static WindowsChatgptError install(std::string message) {
    return {WindowsChatgptErrorKind::Install, std::move(message)};
  }
  static WindowsChatgptError io(std::string message) { return {WindowsChatgptErrorKind::Io, std::move(message)}; }

  WindowsChatgptErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  bool operator==(const WindowsChatgptError&) const = default;

 private:
  WindowsChatgptErrorKind kind_ = WindowsChatgptErrorKind::Io;
  std::string message_;
};

// The kind's prefix followed by the message, nothing after it.
std::string display_windows_chatgpt_error(const WindowsChatgptError& error);

template <class T>
using WcgResult = Result<T, WindowsChatgptError>;
using WcgStatus = Status<WindowsChatgptError>;

}  // namespace wrenlow::windows_chatgpt
