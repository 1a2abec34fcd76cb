#include "packages/asar_integrity.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "base/digest.h"
#include "base/path_text.h"
#include "base/text.h"
#include "decimal.h"
#include "json/reader.h"
#include "packages/download.h"
#include "packages/entry_executable.h"
#include "platform/atomic_replace.h"
#include "platform/random.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordStart = "[{\"file\":";
// The record array ends within this many bytes of its "[".
constexpr std::size_t kRecordWindow = 65536;
constexpr std::string_view kRecordFile = "resources/app.asar";
constexpr std::uint64_t kMaxHeaderJson = 67108864;
constexpr int kMaxFolderDepth = 64;
// Two levels of the header per folder (the node and its "files"), and a file's own three.
constexpr int kHeaderNesting = 2 * (kMaxFolderDepth + 1) + 3 + 8;
constexpr std::size_t kReadChunk = 1024 * 1024;

const std::string& empty_digest() {
  static const std::string digest = asar_sha256_hex("");
  return digest;
}

PackageError integrity_failure() { return PackageError::io(std::string(kAsarIntegrityMessage)); }

class FileBytes final : public AsarBytes {
 public:
  explicit FileBytes(const fs::path& path) : in_(path, std::ios::binary) {}
  bool is_open() const { return in_.is_open(); }

  std::optional<std::uint64_t> length() {
    in_.clear();
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    if (!in_ || end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
  }

  bool read_at(std::uint64_t offset, std::span<char> out) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) return false;
    in_.read(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<std::size_t>(in_.gcount()) == out.size();
  }

 private:
  std::ifstream in_;
};

std::uint32_t le32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The header hash of the first element of the candidate array that describes the archive.
std::optional<std::string> record_hash(std::string_view candidate) {
  auto parsed = json::parse(candidate);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  for (const json::Value& element : *parsed->as_array()) {
    const auto file = element.get_string("file");
    const auto alg = element.get_string("alg");
    const auto value = element.get_string("value");
    if (!file || !alg || !value) continue;
    std::string normalized(*file);
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    if (normalized == kRecordFile && *alg == "SHA256" && is_hex_digest(*value)) return to_ascii_lower(*value);
  }
  return std::nullopt;
}

std::string hex_of(const Sha256Digest& digest) { return hex_encode_digest(digest); }

// The bytes of one packed file, hashed whole and block by block in one pass.
bool file_matches(AsarBytes& bytes, std::uint64_t start, std::uint64_t size, std::uint64_t block_size,
                  const json::Value::Array& blocks, const std::string& hash) {
  Sha256Hasher whole;
  Sha256Hasher block;
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadChunk)), '\0');
  std::uint64_t done = 0;
  std::uint64_t in_block = 0;
  std::size_t index = 0;
  while (done < size) {
    const std::uint64_t n = std::min({static_cast<std::uint64_t>(buffer.size()), size - done, block_size - in_block});
    if (!bytes.read_at(start + done, std::span<char>(buffer.data(), static_cast<std::size_t>(n)))) return false;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    whole.update(piece);
    block.update(piece);
    done += n;
    in_block += n;
    if (in_block == block_size || done == size) {
      if (*blocks[index].as_string() != hex_of(block.finish())) return false;
      ++index;
      in_block = 0;
    }
  }
  return hex_of(whole.finish()) == hash;
}

// The number of block hashes fits the file. Archives from the common packer end a file whose
// size is a multiple of the block size with one more hash, of no bytes, and the app accepts
// them; exactly that one is allowed besides the regular count.
bool block_count_fits(std::uint64_t size, std::uint64_t block_size, const json::Value::Array& blocks) {
  for (const json::Value& block : blocks) {
    if (!block.is_string()) return false;
  }
  const std::uint64_t regular = size / block_size + (size % block_size != 0 ? 1 : 0);
  if (blocks.size() == regular) return true;
  const bool trailing_empty = blocks.size() == regular + 1 && *blocks.back().as_string() == empty_digest();
  return trailing_empty && size % block_size == 0;
}

PackageStatus verify_packed_file(const json::Value& entry, AsarBytes& bytes, std::uint64_t archive_length,
                                 std::uint64_t data_start) {
  const json::Value* offset_value = entry.get("offset");
  const std::string* offset_text = offset_value ? offset_value->as_string() : nullptr;
  const json::Value* size_value = entry.get("size");
  const auto size = size_value ? size_value->as_u64() : std::nullopt;
  if (!offset_text || !size) return err(integrity_failure());
  const auto offset = parse_decimal_u64(*offset_text);
  if (!offset.ok()) return err(integrity_failure());
  if (*offset > std::numeric_limits<std::uint64_t>::max() - data_start) return err(integrity_failure());
  const std::uint64_t start = *offset + data_start;
  if (*size > std::numeric_limits<std::uint64_t>::max() - start || start + *size > archive_length) {
    return err(integrity_failure());
  }
  const json::Value* integrity = entry.get("integrity");
  if (!integrity || integrity->get_string("algorithm") != "SHA256") return err(integrity_failure());
  const auto hash = integrity->get_string("hash");
  const auto block_size = integrity->get_u64("blockSize");
  const json::Value* blocks_value = integrity->get("blocks");
  const json::Value::Array* blocks = blocks_value ? blocks_value->as_array() : nullptr;
  if (!hash || !block_size || *block_size == 0 || !blocks) return err(integrity_failure());
  if (!block_count_fits(*size, *block_size, *blocks)) return err(integrity_failure());
  if (*size == 0) {
    if (*hash != empty_digest()) return err(integrity_failure());
    return {};
  }
  if (!file_matches(bytes, start, *size, *block_size, *blocks, std::string(*hash))) return err(integrity_failure());
  return {};
}

PackageStatus copy_or_fail(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::copy_file(from, to, fs::copy_options::none, ec)) {
    fs::remove(to, ec);
    return err(integrity_failure());
  }
  return {};
}

std::optional<fs::path> unique_sibling(const fs::path& archive, std::string_view kind) {
  auto uuid = platform::new_uuid_text();
  if (!uuid.ok()) return std::nullopt;
  return archive.parent_path() /
         path_from_utf8(path_to_utf8(archive.filename()) + "." + std::string(kind) + "-" + *uuid);
}

}  // namespace

std::string asar_sha256_hex(std::string_view bytes) { return hex_encode_digest(sha256(bytes)); }

std::optional<std::string> asar_header_hash_of_executable(const fs::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  if (!in) return std::nullopt;
  // A window over the file that always holds a whole candidate array past each match.
  std::string window;
  bool at_end = false;
  const auto fill_to = [&](std::size_t wanted) {
    while (!at_end && window.size() < wanted) {
      const std::size_t old = window.size();
      window.resize(old + kReadChunk);
      in.read(window.data() + old, static_cast<std::streamsize>(kReadChunk));
      window.resize(old + static_cast<std::size_t>(in.gcount()));
      if (window.size() < old + kReadChunk) {
        if (in.bad()) return false;
        at_end = true;
      }
    }
    return true;
  };
  std::size_t from = 0;
  for (;;) {
    if (from >= kReadChunk) {
      window.erase(0, from);
      from = 0;
    }
    if (!fill_to(from + kReadChunk)) return std::nullopt;
    const std::size_t at = window.find(kRecordStart, from);
    if (at == std::string::npos) {
      if (at_end) return std::nullopt;
      // Keep what could be the beginning of a match that the next read completes.
      from = window.size() - std::min(window.size(), kRecordStart.size() - 1);
      continue;
    }
    if (!fill_to(at + kRecordWindow)) return std::nullopt;
    const std::string_view candidates = std::string_view(window).substr(at, kRecordWindow);
    const std::size_t close = candidates.find(']');
    if (close != std::string_view::npos) {
      if (auto hash = record_hash(candidates.substr(0, close + 1))) return hash;
    }
    from = at + 1;
  }
}

PackageStatus verify_asar_entries(const json::Value& node, AsarBytes& bytes, std::uint64_t archive_length,
                                  std::uint64_t data_start, int depth) {
  if (depth > kMaxFolderDepth) return err(integrity_failure());
  const json::Value* files = node.get("files");
  if (!files || !files->is_object()) return err(integrity_failure());
  // Members are held in ascending byte order of their names.
  for (const auto& [name, entry] : *files->as_object()) {
    if (entry.get("files")) {
      WRENLOW_TRY_STATUS(verify_asar_entries(entry, bytes, archive_length, data_start, depth + 1));
      continue;
    }
    if (entry.get_bool("unpacked") == true) continue;
    if (entry.get("link")) continue;
    WRENLOW_TRY_STATUS(verify_packed_file(entry, bytes, archive_length, data_start));
  }
  return {};
}

PackageStatus verify_asar_integrity(const fs::path& install_root, const fs::path& archive) {
  const auto executable = find_entry_executable(install_root);
  if (!executable) return err(integrity_failure());
  const auto expected = asar_header_hash_of_executable(*executable);
  if (!expected) return err(integrity_failure());

  FileBytes bytes(archive);
  if (!bytes.is_open()) return err(integrity_failure());
  const auto length = bytes.length();
  if (!length || *length < 16) return err(integrity_failure());
  char fields[16];
  if (!bytes.read_at(0, fields)) return err(integrity_failure());
  const std::uint64_t header_size = le32(fields + 4);
  const std::uint64_t json_length = le32(fields + 12);
  if (json_length > kMaxHeaderJson || header_size + 8 > *length || json_length + 16 > header_size + 8) {
    return err(integrity_failure());
  }
  std::string header(static_cast<std::size_t>(json_length), '\0');
  if (!bytes.read_at(16, header)) return err(integrity_failure());
  if (asar_sha256_hex(header) != *expected) return err(integrity_failure());
  json::ParseOptions options;
  options.max_open = kHeaderNesting;
  auto tree = json::parse(header, options);
  if (!tree.ok()) return err(integrity_failure());
  return verify_asar_entries(*tree, bytes, *length, header_size + 8, 0);
}

PackageStatus replace_file_with_temp(const fs::path& source, const fs::path& target) {
  auto moved = platform::replace_file(source, target);
  if (!moved.ok()) return err(PackageError::io("replace Codex locale preferences: " + moved.error()));
  return {};
}

PackageResult<bool> verify_and_repair_app_resources(const fs::path& install_root,
                                                    const AuthenticodeSettings& authenticode) {
  const fs::path archive = install_root / "resources" / "app.asar";
  if (verify_asar_integrity(install_root, archive).ok()) return false;

  const auto executable = find_entry_executable(install_root);
  if (!executable) return err(integrity_failure());
  WRENLOW_TRY(const AuthenticodeSignature signature, read_authenticode_signature(*executable, authenticode));
  const bool named_publisher = signature.subject.find("CN=\"ZavaZU OpCo, LLC\"") != std::string::npos &&
                               signature.subject.find("O=\"ZavaZU OpCo, LLC\"") != std::string::npos;
  if (!signature.valid || !(signature.storeSigned || named_publisher)) return err(integrity_failure());

  const fs::path backup = archive.parent_path() / "app.asar.wrenlow-backup";
  WRENLOW_TRY_STATUS(verify_asar_integrity(install_root, backup));
  const auto restore = unique_sibling(archive, "restore");
  const auto damaged = unique_sibling(archive, "damaged");
  if (!restore || !damaged) return err(integrity_failure());
  WRENLOW_TRY_STATUS(copy_or_fail(backup, *restore));

  const auto drop_restore = [&] {
    std::error_code ignored;
    fs::remove(*restore, ignored);
  };
  PackageStatus step = verify_asar_integrity(install_root, *restore);
  std::error_code ec;
  if (step.ok() && fs::exists(archive, ec)) step = copy_or_fail(archive, *damaged);
  if (step.ok()) step = replace_file_with_temp(*restore, archive);
  if (step.ok()) step = verify_asar_integrity(install_root, archive);
  if (!step.ok()) {
    drop_restore();
    return err(std::move(step).error());
  }
  return true;
}

}  // namespace wrenlow::packages
