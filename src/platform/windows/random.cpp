#include "platform/random.h"

#include <algorithm>
#include <cstdio>

#include "platform/windows/win32.h"

// These need windows.h first.
#include <bcrypt.h>

namespace wrenlow::platform {

Status<> random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char code[32];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      return err(std::string("the system's random source failed (NTSTATUS ") + code + ")");
    }
    out = out.subspan(piece);
  }
  return {};
}

}  // namespace wrenlow::platform
