#include "platform/environment.h"

#include "platform/windows/win32.h"

// These need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

namespace wrenlow::platform {
namespace {

bool usable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::wstring> out;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') out = std::wstring(path);
  ::CoTaskMemFree(path);
  return out;
}

void fill_if_unset(std::string_view name, REFKNOWNFOLDERID id) {
  if (std::optional<std::string> value = environment_variable(name); value && !value->empty()) return;
  if (std::optional<std::wstring> folder = known_folder(id)) {
    (void)set_environment_variable(name, win32::from_wide(*folder));
  }
}

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
  if (!usable_name(name)) return std::nullopt;
  const std::wstring wide = win32::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is both "not set" and "set to the empty text".
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::from_wide(value);
    }
    value.resize(length);
  }
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) { return environment_variable(name); };
}

// Through the C runtime, which passes the change on to the system's environment block as well, so
// that both views (and every child) agree.
Status<> set_environment_variable(std::string_view name, std::string_view value) {
  if (!usable_name(name)) return err(win32::error_text(ERROR_INVALID_PARAMETER));
  if (value.empty()) {
    // The runtime reads an empty value as removal; the system keeps an empty variable.
    if (!::SetEnvironmentVariableW(win32::to_wide(name).c_str(), L"")) return err(win32::last_error_text());
    return {};
  }
  if (::_wputenv_s(win32::to_wide(name).c_str(), win32::to_wide(value).c_str()) != 0 ||
      !::SetEnvironmentVariableW(win32::to_wide(name).c_str(), win32::to_wide(value).c_str())) {
    return err(win32::last_error_text());
  }
  return {};
}

Status<> unset_environment_variable(std::string_view name) {
  if (!usable_name(name)) return err(win32::error_text(ERROR_INVALID_PARAMETER));
  const std::wstring wide = win32::to_wide(name);
  ::_wputenv_s(wide.c_str(), L"");
  if (!::SetEnvironmentVariableW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return err(win32::last_error_text());
  }
  return {};
}

// Windows sets these itself; a process started with a stripped environment gets them back from
// the known-folder API, the folders they would have named.
void fill_windows_folder_variables() {
  fill_if_unset("LOCALAPPDATA", FOLDERID_LocalAppData);
  fill_if_unset("APPDATA", FOLDERID_RoamingAppData);
  fill_if_unset("USERPROFILE", FOLDERID_Profile);
}

}  // namespace wrenlow::platform
