#include "platform/system_info.h"

#include <algorithm>
#include <cctype>

#include "platform/environment.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Looked up when called: a system without it answers from the environment instead.
std::optional<USHORT> native_machine() {
  using IsWow64Process2Call = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return std::nullopt;
  const auto call =
      reinterpret_cast<IsWow64Process2Call>(reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process2")));
  USHORT process = 0;
  USHORT native = 0;
  if (call == nullptr || !call(::GetCurrentProcess(), &process, &native)) return std::nullopt;
  return native;
}

}  // namespace

// The system's names (PROCESSOR_ARCHITECTURE: "AMD64", "ARM64", "x86") and the POSIX ones alike.
std::string architecture_from_machine(std::string_view machine) {
  const std::string name = lower_ascii(machine);
  if (name == "amd64" || name == "x86_64" || name == "x64" || name == "x86") return "x64";
  if (name == "arm64" || name == "aarch64") return "arm64";
  return std::string(machine);
}

Result<std::string> native_architecture() {
  if (const std::optional<USHORT> machine = native_machine()) {
    if (*machine == IMAGE_FILE_MACHINE_AMD64) return std::string("x64");
    if (*machine == IMAGE_FILE_MACHINE_ARM64) return std::string("arm64");
  }
  // A 32-bit process on a 64-bit system sees the machine in the first variable; only the first
  // one that is set counts.
  std::optional<std::string> named = environment_variable("PROCESSOR_ARCHITEW6432");
  if (!named) named = environment_variable("PROCESSOR_ARCHITECTURE");
  if (named && architecture_from_machine(*named) == "arm64") return std::string("arm64");
  // The machine this program is built for.
  return std::string("x64");
}

ProcessId current_process_id() { return ProcessId{static_cast<std::uint32_t>(::GetCurrentProcessId())}; }

}  // namespace wrenlow::platform
