// Writes ASAR archives for tests in Electron's pickle layout: an 8-byte size pickle (4, then the
// header pickle's size H), the header pickle (payload size, string length, the header JSON,
// padding to 4 bytes), then the member bytes, which the header's offsets count from 8 + H.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace wrenlow::packages::testing {

inline std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The archive bytes for a header JSON and the member bytes after it.
inline std::string asar_bytes(const std::string& header_json, const std::string& content) {
  std::string pickle = le32(static_cast<std::uint32_t>(header_json.size())) + header_json;
  while (pickle.size() % 4 != 0) pickle += '\0';
  pickle = le32(static_cast<std::uint32_t>(pickle.size())) + pickle;
  return le32(4) + le32(static_cast<std::uint32_t>(pickle.size())) + pickle + content;
}

// An archive holding package.json (with these bytes) and one more member in front of it.
inline std::string asar_with_package_json(const std::string& package_json) {
  const std::string other = "console.log('main');\n";
  const std::string header = R"({"files":{"main.js":{"size":)" + std::to_string(other.size()) +
                             R"(,"offset":"0"},"package.json":{"size":)" + std::to_string(package_json.size()) +
                             R"(,"offset":")" + std::to_string(other.size()) + R"("}}})";
  return asar_bytes(header, other + package_json);
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace wrenlow::packages::testing
