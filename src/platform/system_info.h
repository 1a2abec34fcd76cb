// Facts about the machine and the running process.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process_id.h"

namespace wrenlow::platform {

// The processor architecture in the program's names: "x64", "arm64", or, for any other machine,
// the machine name the system reports.
Result<std::string> native_architecture();
// The mapping native_architecture applies to the system's machine name.
std::string architecture_from_machine(std::string_view machine);

ProcessId current_process_id();

}  // namespace wrenlow::platform
