#include "platform/environment_names.h"

#include "platform/windows/win32.h"

namespace wrenlow::platform {

std::vector<std::string> environment_variable_names() {
  std::vector<std::string> names;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return names;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // The system's hidden "=C:=C:\..." entries (a folder per drive) are not variables.
    const std::size_t equals = text.find(L'=');
    if (equals != std::wstring_view::npos && equals > 0) names.push_back(win32::from_wide(text.substr(0, equals)));
  }
  ::FreeEnvironmentStringsW(block);
  return names;
}

}  // namespace wrenlow::platform
