// An install's app.asar tested against the chain the app itself trusts: the integrity record in
// the entry executable holds the SHA-256 of the archive's header, the header holds the SHA-256 of
// every packed file and of every block of it. A damaged app.asar is restored from its backup
// when the entry executable's signer is trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "packages/authenticode.h"
#include "packages/error.h"

namespace wrenlow::packages {

// The one text of every integrity failure (kind Io).
inline constexpr std::string_view kAsarIntegrityMessage =
    "ChatGPT resources failed ASAR integrity verification; reinstall from the verified official package";

// The archive's bytes as the check reads them: a piece at a time, never whole.
class AsarBytes {
 public:
  virtual ~AsarBytes() = default;
  // Exactly `out.size()` bytes from `offset`; false on a read failure or a short read.
  virtual bool read_at(std::uint64_t offset, std::span<char> out) = 0;
};

// The archive against the integrity record of the root's entry executable.
PackageStatus verify_asar_integrity(const std::filesystem::path& install_root, const std::filesystem::path& archive);

// The packed files below a folder node of the header: each file's hash and its block hashes,
// over the bytes from `data_start` + its offset. At most 64 folder levels below the root.
PackageStatus verify_asar_entries(const json::Value& node, AsarBytes& bytes, std::uint64_t archive_length,
                                  std::uint64_t data_start, int depth);

// False when resources/app.asar passes as it is; true when it was restored from
// app.asar.wrenlow-backup, which only happens when the entry executable's signer is trusted.
PackageResult<bool> verify_and_repair_app_resources(const std::filesystem::path& install_root,
                                                    const AuthenticodeSettings& authenticode = {});

// The SHA-256 the executable's integrity record gives for resources/app.asar, lower case.
std::optional<std::string> asar_header_hash_of_executable(const std::filesystem::path& executable);

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string asar_sha256_hex(std::string_view bytes);

// Moves `source` onto `target` in one step; the folder's new entry is flushed to disk.
PackageStatus replace_file_with_temp(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace wrenlow::packages
