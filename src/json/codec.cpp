#include <string>

#include "base/path_text.h"
#include "base/text.h"
#include "json/record.h"

namespace wrenlow::json::detail {

std::string integer_text(std::uint64_t v) { return std::to_string(v); }
std::string integer_text(std::int64_t v) { return std::to_string(v); }

bool path_is_writable(const std::filesystem::path& p) { return path_has_utf8_form(p); }

}  // namespace wrenlow::json::detail
