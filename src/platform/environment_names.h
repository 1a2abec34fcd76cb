// The names of the variables in the process environment.
#pragma once

#include <string>
#include <vector>

namespace wrenlow::platform {

// Every variable's name, in the order the environment holds them; an entry without "=" is left out.
std::vector<std::string> environment_variable_names();

}  // namespace wrenlow::platform
