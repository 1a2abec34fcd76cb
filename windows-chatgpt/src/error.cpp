#include "windows_chatgpt/error.h"

namespace wrenlow::windows_chatgpt {
namespace {

const char* prefix(WindowsChatgptErrorKind kind) {
  switch (kind) {
    case WindowsChatgptErrorKind::Manifest:
      return "failed to parse manifest: ";
    case WindowsChatgptErrorKind::Checksums:
      return "failed to parse checksums: ";
    case WindowsChatgptErrorKind::MsixManifest:
      return "failed to parse MSIX manifest: ";
    case WindowsChatgptErrorKind::Authenticode:
      return "Authenticode verification error: ";
    case WindowsChatgptErrorKind::CapabilityProbe:
      return "capability probe error: ";
    case WindowsChatgptErrorKind::Install:
      return "install error: ";
    case WindowsChatgptErrorKind::Io:
      return "io error: ";
  }
  return "io error: ";
}

}  // namespace

std::string display_windows_chatgpt_error(const WindowsChatgptError& error) {
  return prefix(error.kind()) + error.message();
}

}  // namespace wrenlow::windows_chatgpt
