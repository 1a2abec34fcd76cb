// Symbolic links made and recognised by the test itself, on both systems. MinGW's std::filesystem
// can neither make a link on Windows nor tell one from its target, so Windows gets its own calls; a
// link there needs developer mode or the symbolic-link privilege.
#pragma once

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace wrenlow_test {

// Makes `link` a symbolic link to `target` (a relative target is read from the link's folder);
// true when the link is there afterwards.
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
#ifdef _WIN32
  const std::filesystem::path resolved = target.is_absolute() ? target : link.parent_path() / target;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (std::filesystem::is_directory(resolved, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  // The answer alone is not trusted: the link must be found afterwards.
  ::CreateSymbolicLinkW(link.c_str(), std::filesystem::path(target).make_preferred().c_str(), flags);
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
#endif
}

// Whether the name itself is a symbolic link (not followed).
inline bool is_symlink(const std::filesystem::path& path) {
#ifdef _WIN32
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
#else
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
#endif
}

// Whether anything has the name, a link to nothing included.
inline bool name_exists(const std::filesystem::path& path) {
#ifdef _WIN32
  // The attributes of a link are its own: a link to nothing is found as well.
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
#endif
}

}  // namespace wrenlow_test
