#include "base/path_text.h"

#include "base/text.h"

namespace wrenlow {

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  // The standard library throws for bytes that are not UTF-8 where it makes UTF-16 of them; such a
  // name has no UTF-16 form, and its invalid sequences become U+FFFD as everywhere else.
  if (!is_valid_utf8(text)) {
    const std::string lossy = utf8_lossy(text);
    return std::filesystem::path(std::u8string(lossy.begin(), lossy.end()));
  }
#endif
  // The char8_t form is the only constructor the standard defines as UTF-8 on every system.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32
namespace {

bool high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// Windows names are UTF-16 that may hold lone surrogates, which have no UTF-8 form: each becomes
// U+FFFD here (the standard library's own conversion would throw).
std::string path_to_utf8(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (high_surrogate(c) && i + 1 < name.size() && low_surrogate(name[i + 1])) {
      append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(name[i + 1]) - 0xDC00));
      ++i;
    } else if (high_surrogate(c) || low_surrogate(c)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, char32_t(c));
    }
  }
  return out;
}

bool path_has_utf8_form(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (high_surrogate(name[i]) && i + 1 < name.size() && low_surrogate(name[i + 1])) {
      ++i;
    } else if (high_surrogate(name[i]) || low_surrogate(name[i])) {
      return false;
    }
  }
  return true;
}
#else
// Linux names are bytes, given back as they are (utf8_lossy makes text of those that are not UTF-8).
std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

bool path_has_utf8_form(const std::filesystem::path& path) { return is_valid_utf8(path.native()); }
#endif

std::FILE* fopen_path(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace wrenlow
