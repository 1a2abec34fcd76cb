// The few system services test code needs itself (not through the code under test), written once for
// Linux and Windows so the same tests build for both.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>

namespace wrenlow_test {

// Sets a variable of this process's environment (UTF-8 on both systems). With overwrite false a
// variable already set keeps its value.
inline bool set_env(const std::string& name, const std::string& value, bool overwrite = true) {
#ifdef _WIN32
  if (!overwrite) {
    std::size_t size = 0;
    if (::getenv_s(&size, nullptr, 0, name.c_str()) == 0 && size != 0) return true;
  }
  return ::_putenv_s(name.c_str(), value.c_str()) == 0;
#else
  return ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) == 0;
#endif
}

inline bool unset_env(const std::string& name) {
#ifdef _WIN32
  return ::_putenv_s(name.c_str(), "") == 0;
#else
  return ::unsetenv(name.c_str()) == 0;
#endif
}

// A new, empty folder under the system's temporary folder, named prefix plus a random part; empty
// when none could be made.
inline std::filesystem::path make_temp_folder(std::string_view prefix) {
  std::random_device random;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = std::string(prefix) + std::to_string(random()) + std::to_string(random());
    const std::filesystem::path candidate = base / name;
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  return {};
}

// A path whose name has no UTF-8 form, between two ASCII parts: a stray byte on Linux, where names
// are bytes, and a lone UTF-16 surrogate on Windows, where they are UTF-16.
inline std::filesystem::path path_without_utf8(std::string_view before, std::string_view after) {
#ifdef _WIN32
  std::wstring name(before.begin(), before.end());
  name += wchar_t(0xD800);
  name.append(after.begin(), after.end());
  return std::filesystem::path(name);
#else
  return std::filesystem::path(std::string(before) + "\xff" + std::string(after));
#endif
}

}  // namespace wrenlow_test
