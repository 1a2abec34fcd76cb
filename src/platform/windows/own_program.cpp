#include "platform/own_program.h"

#include "platform/file_identity.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {

Result<std::filesystem::path> own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return err("cannot find the program's own file: " + win32::last_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path started(buffer);
  Result<std::filesystem::path> resolved = final_path(started);
  return resolved.ok() ? std::move(resolved).value() : started;
}

}  // namespace wrenlow::platform
