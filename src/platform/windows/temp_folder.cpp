#include "platform/temp_folder.h"

#include <string>

#include "platform/windows/win32.h"

namespace wrenlow::platform {

Result<std::filesystem::path> temporary_folder() {
  // GetTempPathW answers with a trailing separator, which the path keeps as an empty last part.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return err(win32::last_error_text());
  buffer.resize(length);
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return std::filesystem::path(buffer);
}

}  // namespace wrenlow::platform
