#include <string>

#include "base/text.h"
#include "json/record.h"

namespace wrenlow::json::detail {

std::string integer_text(std::uint64_t v) { return std::to_string(v); }
std::string integer_text(std::int64_t v) { return std::to_string(v); }

// On Linux a name is any bytes; on Windows it is UTF-16, whose lone surrogates have no UTF-8 form.
bool path_is_writable(const std::filesystem::path& p) {
  try {
    return is_valid_utf8(path_to_utf8(p));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace wrenlow::json::detail
