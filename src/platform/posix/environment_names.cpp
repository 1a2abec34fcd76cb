#include "platform/environment_names.h"

#include <cstring>

extern char** environ;

namespace wrenlow::platform {

std::vector<std::string> environment_variable_names() {
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr) names.emplace_back(*entry, static_cast<std::size_t>(equals - *entry));
  }
  return names;
}

}  // namespace wrenlow::platform
