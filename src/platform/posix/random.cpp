#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "base/os_error.h"

namespace wrenlow::platform {

Status<> random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace wrenlow::platform
