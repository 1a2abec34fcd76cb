// ASAR archives with Electron's integrity data for tests: a header tree (nlohmann, so tests can
// damage it freely) whose files carry their SHA-256 and block hashes, the archive bytes in the
// pickle layout, and an install root whose entry executable holds the integrity record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "asar_archive.h"
#include "base/digest.h"

namespace wrenlow::packages::testing {

inline constexpr std::uint64_t kElectronBlockSize = 4 * 1024 * 1024;

struct AsarIntegrityArchive {
  nlohmann::json header = {{"files", nlohmann::json::object()}};
  std::string content;

  std::string header_text() const { return header.dump(); }
  std::string bytes() const { return asar_bytes(header_text(), content); }
  std::string header_hash() const { return sha256_hex(header_text()); }

  // The node of a path "a/b/c" (folders made on the way).
  nlohmann::json& node(const std::string& path) {
    nlohmann::json* at = &header;
    std::size_t start = 0;
    for (;;) {
      const auto slash = path.find('/', start);
      at = &(*at)["files"][path.substr(start, slash == std::string::npos ? std::string::npos : slash - start)];
      if (slash == std::string::npos) return *at;
      start = slash + 1;
    }
  }

  // Appends the file's bytes and describes them the way Electron's packer does.
  nlohmann::json& add_file(const std::string& path, const std::string& bytes,
                           std::uint64_t block_size = kElectronBlockSize) {
    nlohmann::json blocks = nlohmann::json::array();
    for (std::uint64_t at = 0; at < bytes.size(); at += block_size)
      blocks.push_back(sha256_hex(bytes.substr(at, block_size)));
    nlohmann::json& file = node(path);
    file = {{"size", bytes.size()},
            {"offset", std::to_string(content.size())},
            {"integrity",
             {{"algorithm", "SHA256"}, {"hash", sha256_hex(bytes)}, {"blockSize", block_size}, {"blocks", blocks}}}};
    content += bytes;
    return file;
  }
};

// The integrity record as Electron embeds it in the executable.
inline std::string integrity_record(const std::string& hash, const std::string& file = R"(resources\\app.asar)",
                                    const std::string& alg = "SHA256") {
  return R"([{"file":")" + file + R"(","alg":")" + alg + R"(","value":")" + hash + R"("}])";
}

// Executable bytes with the record somewhere in the middle.
inline std::string executable_with(const std::string& record) {
  std::string bytes = "MZ" + std::string(5000, '\x90') + R"(["file":"decoy"] [{"fil)" + std::string(3000, '\0');
  return bytes + record + std::string(7000, '\xCC');
}

}  // namespace wrenlow::packages::testing
