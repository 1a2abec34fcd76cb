#include "text_file.h"

#include "base/text.h"
#include "io/whole_file.h"

namespace wrenlow::packages {

std::optional<std::string> read_utf8_text_file(const std::filesystem::path& path) {
  auto read = io::read_file_if_present(path);
  if (!read.ok() || !read->has_value() || !is_valid_utf8(**read)) return std::nullopt;
  return std::move(**read);
}

}  // namespace wrenlow::packages
