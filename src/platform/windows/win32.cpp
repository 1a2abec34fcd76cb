#include "platform/windows/win32.h"

#include <cstring>
#include <vector>

namespace wrenlow::platform::win32 {
namespace {

// Both directions are decoded here rather than by MultiByteToWideChar so that what counts as
// invalid, and what replaces it, is the same on every Windows version.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

std::optional<std::string> decode_wide(std::wstring_view text, bool exact) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (exact) return std::nullopt;
      append_utf8(out, kReplacement);
      continue;
    }
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) {
        valid = false;
      } else {
        code = (code << 6) | (byte(i + k) & 0x3F);
      }
    }
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                  (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) {
      valid = false;
    }
    if (!valid) {
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (code >> 10));
      out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return out;
}

std::string from_wide(std::wstring_view text) { return *decode_wide(text, false); }

std::optional<std::string> from_wide_exact(std::wstring_view text) { return decode_wide(text, true); }

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system ends its messages with a line break; the full stop before it is part of the
  // message ("Access is denied.") and stays.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  return message.empty() ? "Unknown error" : from_wide(message);
}

std::string error_text(DWORD code) { return system_message(code) + " (os error " + std::to_string(code) + ")"; }

std::string last_error_text() { return error_text(::GetLastError()); }

bool current_user_sid_text(std::wstring& sid, std::string& failure) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    failure = last_error_text();
    return false;
  }
  UniqueHandle token(raw);
  DWORD needed = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  if (needed < 8 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) {
    failure = last_error_text();
    return false;
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    failure = last_error_text();
    return false;
  }
  LocalMemory owned(text);
  sid = text;
  return true;
}

bool private_descriptor(bool directory, PrivateDescriptor& out, std::string& failure) {
  std::wstring sid;
  if (!current_user_sid_text(sid, failure)) return false;
  const std::wstring sddl =
      directory ? L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)" : L"D:P(A;;FA;;;" + sid + L")(A;;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    failure = last_error_text();
    return false;
  }
  out.memory.reset(descriptor);
  return true;
}

bool apply_dacl(HANDLE handle, PSECURITY_DESCRIPTOR descriptor, std::string& failure) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    failure = last_error_text();
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    failure = last_error_text();
    return false;
  }
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD result =
      ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, present ? dacl : nullptr, nullptr);
  if (result != ERROR_SUCCESS) {
    failure = error_text(result);
    return false;
  }
  return true;
}

UniqueHandle open_for_metadata(const wchar_t* path, DWORD access) {
  return UniqueHandle(::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

long long filetime_to_unix_ns(const FILETIME& time) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr long long kEpochDifference = 116444736000000000LL;
  const long long ticks =
      static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kEpochDifference) * 100;
}

}  // namespace wrenlow::platform::win32

namespace wrenlow::platform::win32 {
namespace {

std::optional<std::vector<unsigned char>> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  UniqueHandle token(raw);
  DWORD needed = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed < 8) return std::nullopt;
  std::vector<unsigned char> buffer(needed);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) return std::nullopt;
  return buffer;
}

}  // namespace

bool runs_as_current_user(HANDLE process) {
  static const std::optional<std::vector<unsigned char>> mine = token_user(::GetCurrentProcess());
  const std::optional<std::vector<unsigned char>> theirs = token_user(process);
  if (!mine || !theirs) return false;
  return ::EqualSid(reinterpret_cast<const TOKEN_USER*>(mine->data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(theirs->data())->User.Sid) != 0;
}

std::optional<std::wstring> process_image_path(HANDLE process) {
  std::wstring buffer(32768, L'\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) return std::nullopt;
  buffer.resize(length);
  return buffer;
}

}  // namespace wrenlow::platform::win32

namespace wrenlow::platform::win32 {
namespace {

// FILE_RENAME_INFO's Flags form (FileRenameInfoEx), which the MinGW headers do not name.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The rename by handle takes the new name in the kernel's own form: \??\C:\...
std::optional<std::wstring> kernel_path(const wchar_t* path) {
  const DWORD needed = ::GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path, needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return std::nullopt;
  full.resize(length);
  if (full.starts_with(L"\\\\?\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

bool rename_by_handle(const wchar_t* from, const wchar_t* to_path, bool write_through) {
  const std::optional<std::wstring> target = kernel_path(to_path);
  if (!target) return false;
  const wchar_t* to = target->c_str();
  UniqueHandle source(::CreateFileW(
      from, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | (write_through ? FILE_FLAG_WRITE_THROUGH : 0), nullptr));
  if (!source) return false;
  const std::size_t name_bytes = std::wcslen(to) * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The union's first member holds the flags in this form.
  const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  std::memcpy(info, &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to, name_bytes);
  return ::SetFileInformationByHandle(source.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

bool rename_replacing(const wchar_t* from, const wchar_t* to, bool write_through, std::string& failure, DWORD* code) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (write_through ? MOVEFILE_WRITE_THROUGH : 0);
  if (::MoveFileExW(from, to, flags)) return true;
  const DWORD error = ::GetLastError();
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && rename_by_handle(from, to, write_through)) {
    return true;
  }
  // The first refusal is the one that tells why.
  failure = error_text(error);
  if (code != nullptr) *code = error;
  return false;
}

}  // namespace wrenlow::platform::win32
