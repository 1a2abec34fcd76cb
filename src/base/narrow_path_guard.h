// Included into every file of the Windows build (cmake/warnings.cmake), before anything else.
//
// On Windows a std::filesystem::path built from narrow text reads that text in the C library's
// code page, not as UTF-8: a Chinese user name turns into one character per byte, and the file is
// not found. The program's text is UTF-8 throughout, so such a path is always wrong there; these
// declarations make the compiler refuse it. Paths come from text through base/path_text.h alone
// (path_from_utf8), and string literals of plain ASCII names stay allowed.
//
// The deleted forms are the standard library's own constructor and operator templates taken at
// the narrow string types, so they never reach code generation; only libstdc++ is known here.
#pragma once

#if defined(_WIN32) && defined(__cplusplus)
#include <filesystem>
#include <string>
#include <string_view>
#endif

#if defined(_WIN32) && defined(__cplusplus) && defined(__GLIBCXX__)
namespace std::filesystem {
_GLIBCXX_BEGIN_NAMESPACE_CXX11

// path(text), path p = text, and a text handed where a path is expected (p / text, f(text)).
template <>
path::path<std::string, path>(const std::string&, format) = delete;
template <>
path::path<std::string_view, path>(const std::string_view&, format) = delete;
template <>
path::path<const char*, path>(const char* const&, format) = delete;
template <>
path::path<char*, path>(char* const&, format) = delete;

// p = text, p /= text, p += text and their named forms.
template <>
path& path::operator=<std::string>(const std::string&) = delete;
template <>
path& path::operator=<std::string_view>(const std::string_view&) = delete;
template <>
path& path::operator/=<std::string>(const std::string&) = delete;
template <>
path& path::operator/=<std::string_view>(const std::string_view&) = delete;
template <>
path& path::append<std::string>(const std::string&) = delete;
template <>
path& path::append<std::string_view>(const std::string_view&) = delete;
template <>
path& path::operator+=<std::string>(const std::string&) = delete;
template <>
path& path::operator+=<std::string_view>(const std::string_view&) = delete;
template <>
path& path::concat<std::string>(const std::string&) = delete;
template <>
path& path::concat<std::string_view>(const std::string_view&) = delete;

_GLIBCXX_END_NAMESPACE_CXX11
}  // namespace std::filesystem
#endif
