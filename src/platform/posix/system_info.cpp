#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace wrenlow::platform {

std::string architecture_from_machine(std::string_view machine) {
  if (machine == "x86_64") return "x64";
  if (machine == "aarch64") return "arm64";
  return std::string(machine);
}

Result<std::string> native_architecture() {
  struct utsname name {};
  if (::uname(&name) != 0) return err(os_error_text(errno));
  return architecture_from_machine(name.machine);
}

ProcessId current_process_id() { return ProcessId{static_cast<std::uint32_t>(::getpid())}; }

}  // namespace wrenlow::platform
