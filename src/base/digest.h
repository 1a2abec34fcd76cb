// SHA-256 digests of bytes and of files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Streams the file in 128 KiB chunks. Failures read "open <path>: <system text>" or
// "read <path>: <system text>".
Result<Sha256Digest> sha256_file(const std::filesystem::path& path);
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace wrenlow
