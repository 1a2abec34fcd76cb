#include "text_file.h"

#include <fstream>
#include <sstream>

#include "base/text.h"

namespace wrenlow::packages {

std::optional<std::string> read_utf8_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(out).str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace wrenlow::packages
