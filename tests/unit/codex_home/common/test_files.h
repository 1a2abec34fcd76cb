// Test helpers for the Codex home tests, on top of the shared temp folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "platform/file_handle.h"
#include "support/temp_folder.h"

namespace wrenlow::codex_home::testing {

using wrenlow::testing::TempFolder;

// Writes the file, creating missing parent folders.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or none when there is no regular file to read. Read the way the program
// reads, so that a replace of the file meanwhile does not fail for this reader.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto read = platform::read_whole_file(path);
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

// Names in `folder` that start with `prefix`.
inline std::vector<std::string> names_starting_with(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

inline std::filesystem::perms mode_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

}  // namespace wrenlow::codex_home::testing
