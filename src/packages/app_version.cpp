#include "packages/app_version.h"

#include <fstream>
#include <limits>

#include "base/text.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxHeaderSize = 16 * 1024 * 1024;
// The format does not bound the member; a package.json larger than this is no package.json.
constexpr std::uint64_t kMaxMemberSize = 16 * 1024 * 1024;
constexpr int kSearchDepth = 7;

// An optional single "+", then one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint32_t le32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool read_exactly(std::ifstream& in, std::uint64_t offset, std::string& out, std::uint64_t size) {
  out.assign(static_cast<std::size_t>(size), '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return false;
  in.read(out.data(), static_cast<std::streamsize>(size));
  return static_cast<std::uint64_t>(in.gcount()) == size;
}

// The first JSON value that reads from a "{" of the header; the length fields before it are
// skipped that way, and so is a "{" that happens to sit in them.
std::optional<json::Value> header_json(std::string_view header) {
  for (auto brace = header.find('{'); brace != std::string_view::npos; brace = header.find('{', brace + 1)) {
    json::TextReader reader(header.substr(brace));
    json::Value value;
    if (reader.parse_value(value, json::Duplicates::KeepLast)) return value;
  }
  return std::nullopt;
}

template <class Pick>
auto first_qualifying(const fs::path& root, Pick pick) -> decltype(pick(std::declval<const PackageJson&>())) {
  for (const auto& candidate : asar_candidate_paths(root)) {
    const auto package = read_asar_package_json(candidate);
    if (!package) continue;
    if (auto value = pick(*package)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AppVersion> parse_app_version(std::string_view text) {
  text = trim_white_space(text);
  AppVersion version{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (;;) {
    if (part == version.size()) return std::nullopt;
    const auto dot = text.find('.', start);
    const auto value =
        parse_u64(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!value) return std::nullopt;
    version[part++] = *value;
    if (dot == std::string_view::npos) return version;
    start = dot + 1;
  }
}

std::strong_ordering compare_app_versions(std::string_view left, std::string_view right) {
  const auto a = parse_app_version(left);
  const auto b = parse_app_version(right);
  if (a && b) return *a <=> *b;
  // string_view compares as unsigned bytes, the shorter of two texts with a common prefix first.
  const int c = left.compare(right);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::optional<fs::path> find_app_asar(const fs::path& folder, int depth) {
  if (depth >= kSearchDepth) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::directory_entry& entry = *it;
    if (entry.path().filename() == "app.asar") return entry.path();
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec)) {
      if (auto found = find_app_asar(entry.path(), depth + 1)) return found;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> asar_candidate_paths(const fs::path& root) {
  std::vector<fs::path> candidates = {
      root / "resources" / "app.asar",
      root / "VFS" / "ProgramFilesX64" / "Codex" / "resources" / "app.asar",
      root / "VFS" / "ProgramFilesArm64" / "Codex" / "resources" / "app.asar",
  };
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidates;
  }
  if (auto found = find_app_asar(root, 0)) {
    bool known = false;
    for (const auto& candidate : candidates) known = known || candidate == *found;
    if (!known) candidates.push_back(*found);
  }
  return candidates;
}

std::optional<PackageJson> read_asar_package_json(const fs::path& archive) {
  std::error_code ec;
  const std::uint64_t archive_size = fs::file_size(archive, ec);
  if (ec) return std::nullopt;
  std::ifstream in(archive, std::ios::binary);
  if (!in) return std::nullopt;
  char lengths[8];
  if (!in.read(lengths, sizeof lengths)) return std::nullopt;

  const std::uint32_t first = le32(lengths);
  const std::uint64_t header_size = first == 4 ? le32(lengths + 4) : first;
  const std::uint64_t base = first == 4 ? 8 : 4;
  if (header_size < 1 || header_size > kMaxHeaderSize || header_size > archive_size - base) return std::nullopt;
  std::string header;
  if (!read_exactly(in, base, header, header_size)) return std::nullopt;

  const auto root = header_json(header);
  if (!root) return std::nullopt;
  const json::Value* files = root->get("files");
  if (!files || !files->is_object()) return std::nullopt;
  const json::Value* member = files->get("package.json");
  if (!member || !member->is_object()) return std::nullopt;
  const std::string* offset_text = member->get("offset") ? member->get("offset")->as_string() : nullptr;
  const json::Value* size_value = member->get("size");
  if (!offset_text || !size_value) return std::nullopt;
  const auto offset = parse_u64(*offset_text);
  const auto size = size_value->as_u64();
  if (!offset || !size) return std::nullopt;

  const std::uint64_t start = base + header_size;
  if (*offset > std::numeric_limits<std::uint64_t>::max() - start) return std::nullopt;
  const std::uint64_t position = start + *offset;
  // A size the file cannot hold, or beyond any real package.json, is never allocated.
  if (*size > kMaxMemberSize || *size > archive_size) return std::nullopt;
  std::string bytes;
  if (!read_exactly(in, position, bytes, *size)) return std::nullopt;
  auto package = json::from_json<PackageJson>(bytes);
  if (!package.ok()) return std::nullopt;
  return std::move(*package);
}

std::optional<std::string> installed_app_version(const fs::path& install_root) {
  return first_qualifying(install_root, [](const PackageJson& package) -> std::optional<std::string> {
    const std::string_view version = trim_white_space(package.version);
    if (version.empty()) return std::nullopt;
    return std::string(version);
  });
}

std::optional<std::string> installed_app_package_name(const fs::path& install_root) {
  return first_qualifying(install_root, [](const PackageJson& package) -> std::optional<std::string> {
    if (!package.name) return std::nullopt;
    const std::string_view name = trim_white_space(*package.name);
    if (name.empty()) return std::nullopt;
    return std::string(name);
  });
}

bool app_declares_contained_core(const fs::path& install_root) {
  return first_qualifying(install_root,
                          [](const PackageJson& package) -> std::optional<bool> {
                            if (package.codexWindowsAppContainedCore == "1") return true;
                            return std::nullopt;
                          })
      .has_value();
}

}  // namespace wrenlow::packages
