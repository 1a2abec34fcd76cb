// The text the program puts in a message where a failure of the operating system is embedded:
// the system's message for the code, then " (os error <code>)".
#pragma once

#include <string>
#include <system_error>

namespace wrenlow {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& code);

}  // namespace wrenlow
