// What every Windows body shares: the one crossing between UTF-8 text and the UTF-16 the wide
// calls take, owned handles, the system's text for an error code, and the private access list.
// Private to src/platform/windows.
#pragma once

#include <windows.h>
// These need windows.h first.
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/internal/unique_native.h"

namespace wrenlow::platform::win32 {

// UTF-8 text as UTF-16; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
// UTF-16 as UTF-8 text; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);
// UTF-16 as UTF-8 text, or none when it holds an unpaired surrogate.
std::optional<std::string> from_wide_exact(std::wstring_view text);

// The system's message for a Win32 error code (or an HRESULT), its line break taken off.
std::string system_message(DWORD code);
// The system's message for a Win32 error code, then " (os error <code>)".
std::string error_text(DWORD code);
// The same for GetLastError() right now.
std::string last_error_text();

// A kernel handle closed when it goes out of scope. Both "no handle" values count as none.
struct KernelHandleTraits {
  using Native = HANDLE;
  static constexpr HANDLE none() { return nullptr; }
  static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { ::CloseHandle(handle); }
};
using UniqueHandle = internal::UniqueNative<KernelHandleTraits>;

// Memory the system handed out with LocalAlloc.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// The current user's SID in its string form (S-1-5-...), or the system's text for why not.
bool current_user_sid_text(std::wstring& sid, std::string& failure);

// The private access list as a self-relative security descriptor: a protected DACL that gives
// full access to the current user and to SYSTEM only; folders pass it on to what is made inside.
struct PrivateDescriptor {
  LocalMemory memory;
  PSECURITY_DESCRIPTOR get() const { return memory.get(); }
};
bool private_descriptor(bool directory, PrivateDescriptor& out, std::string& failure);

// Applies the DACL of `descriptor` to an open handle (which holds WRITE_DAC); the file's
// protection from inherited entries follows the descriptor's own flag.
bool apply_dacl(HANDLE handle, PSECURITY_DESCRIPTOR descriptor, std::string& failure);

// Opens a file or folder only to look at it or change its access list; links are followed.
UniqueHandle open_for_metadata(const wchar_t* path, DWORD access);

// The FILETIME as nanoseconds since 1970-01-01 UTC.
long long filetime_to_unix_ns(const FILETIME& time);

}  // namespace wrenlow::platform::win32

namespace wrenlow::platform::win32 {

// Whether the process behind `process` (opened with PROCESS_QUERY_LIMITED_INFORMATION) runs as
// the same user as this one; a process whose user cannot be read counts as someone else's.
bool runs_as_current_user(HANDLE process);

// The process's full image path (Win32 form), or none when it cannot be read.
std::optional<std::wstring> process_image_path(HANDLE process);

}  // namespace wrenlow::platform::win32

namespace wrenlow::platform::win32 {

// Renames `from` over `to` in one step (MoveFileExW with REPLACE_EXISTING, `write_through` as
// asked). A target that someone holds open (with delete sharing) refuses that rename; it is then
// renamed by handle with POSIX semantics, where the system has them (Windows 10 1709 on, NTFS):
// the old file lives on for whoever has it open, and the name leads to the new one at once.
// A failure leaves the system's words in `failure` and, when asked, its code in `code`.
bool rename_replacing(const wchar_t* from, const wchar_t* to, bool write_through, std::string& failure,
                      DWORD* code = nullptr);

}  // namespace wrenlow::platform::win32
