// The access of a file or folder, given and read by the test itself (not through the code under
// test), so that the same tests check the owner-only access on both systems: on Windows the DACL
// (read back as SDDL), on POSIX the permission bits.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
// These need windows.h first.
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace wrenlow_test {

#ifdef _WIN32
namespace detail {

inline std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool read = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!read) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

inline std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

inline bool set_dacl(const std::filesystem::path& path, const std::wstring& sddl, bool protect) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (protect ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const bool done = ::SetFileSecurityW(path.c_str(), what, descriptor);
  ::LocalFree(descriptor);
  return done;
}

}  // namespace detail
#endif

// The access as text: on Windows the DACL in SDDL with its flags ("D:P(A;;FA;;;S-1-5-...)..."), on
// POSIX the permission bits in octal ("0600"). Empty when it cannot be read.
inline std::string access_text(const std::filesystem::path& path) {
#ifdef _WIN32
  DWORD needed = 0;
  ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::string descriptor(needed, '\0');
  if (!::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed)) return {};
  wchar_t* sddl = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &sddl, nullptr))
    return {};
  std::wstring text(sddl);
  ::LocalFree(sddl);
  return detail::narrow(text);
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
#endif
}

// The owner-only access this program gives what it keeps private: on Windows a protected DACL
// with full access for the current user and for SYSTEM alone, its entries inherited by what a
// folder holds; on POSIX mode 0600, or 0700 for a folder.
inline std::string private_access_text(bool folder) {
#ifdef _WIN32
  const std::string sid = detail::narrow(detail::current_user_sid());
  return folder ? "D:P(A;OICI;FA;;;" + sid + ")(A;OICI;FA;;;SY)" : "D:P(A;;FA;;;" + sid + ")(A;;FA;;;SY)";
#else
  return folder ? "0700" : "0600";
#endif
}

inline ::testing::AssertionResult has_private_access(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string wanted = private_access_text(std::filesystem::is_directory(path, ec));
  const std::string found = access_text(path);
  if (found == wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " has access " << found << ", not " << wanted;
}

// Gives a file access that is not the private one: everyone may read it (POSIX: 0644).
inline bool give_shared_access(const std::filesystem::path& path) {
#ifdef _WIN32
  return detail::set_dacl(path, L"D:(A;;FA;;;" + detail::current_user_sid() + L")(A;;FA;;;SY)(A;;FR;;;WD)", false);
#else
  return ::chmod(path.c_str(), 0644) == 0;
#endif
}

// The access give_shared_access gives, as access_text reads it back (from a scratch file).
inline std::string shared_access_text() {
  std::error_code ec;
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path(ec) / ("wrenlow-access-" + std::to_string(std::random_device()()) + ".txt");
  std::ofstream(scratch).put('x');
  const std::string text = give_shared_access(scratch) ? access_text(scratch) : std::string();
  std::filesystem::remove(scratch, ec);
  return text;
}

// Gives a file or folder the private access itself, without the code under test.
inline bool give_private_access(const std::filesystem::path& path) {
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(path, ec);
#ifdef _WIN32
  const std::wstring sid = detail::current_user_sid();
  return detail::set_dacl(
      path, folder ? L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)" : L"D:P(A;;FA;;;" + sid + L")(A;;FA;;;SY)", true);
#else
  return ::chmod(path.c_str(), folder ? 0700 : 0600) == 0;
#endif
}

// Sets the umask for its lifetime, so that what any new file gets is known (POSIX: `mask` 022 gives
// 0644, which is not the private 0600). Windows has no umask; there it does nothing.
class ScopedUmask {
 public:
  explicit ScopedUmask([[maybe_unused]] unsigned mask) {
#ifndef _WIN32
    saved_ = ::umask(static_cast<mode_t>(mask));
#endif
  }
  ~ScopedUmask() {
#ifndef _WIN32
    ::umask(saved_);
#endif
  }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
#ifndef _WIN32
  mode_t saved_ = 0;
#endif
};

}  // namespace wrenlow_test
