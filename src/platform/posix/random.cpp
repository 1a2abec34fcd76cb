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

Result<Uuid> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  WRENLOW_TRY_STATUS(random_bytes(bytes));
  return uuid_v4_from_random(bytes);
}

Result<std::string> new_uuid_text() {
  WRENLOW_TRY(const Uuid uuid, new_uuid_v4());
  return uuid_hyphenated(uuid);
}

}  // namespace wrenlow::platform
