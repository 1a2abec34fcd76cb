#include "packages/portable_extraction.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "decimal.h"
#include "io/whole_file.h"
#include "packages/curl.h"
#include "packages/diagnostics.h"
#include "platform/no_follow_files.h"
#include "xml_document.h"
#include "zip_package.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::portable";
constexpr std::uint64_t kMaxBlockMap = 33554432;
constexpr std::size_t kCopyChunk = 256 * 1024;

PackageError content(std::string message) { return PackageError::msix_manifest(std::move(message)); }
PackageError io(std::string_view step, const std::string& why) {
  return PackageError::io(std::string(step) + ": " + why);
}

struct BlockMapFile {
  std::string name;
  fs::path relative_path;
  std::uint64_t size = 0;
};

using Components = std::vector<std::string>;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

std::string joined(const Components& components, bool lower) {
  std::string key;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) key.push_back('\\');
    key += lower ? to_unicode_lower(components[i]) : components[i];
  }
  return key;
}

fs::path relative_path_of(const Components& components) {
  fs::path path;
  for (const auto& component : components) path /= path_from_utf8(component);
  return path;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_reserved_device_name(std::string_view component) {
  const std::string stem = to_ascii_upper(component.substr(0, component.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  const std::string_view rest = std::string_view(stem).substr(3);
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";  // ¹ ² ³
}

bool has_unsafe_character(std::string_view component) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    const auto c = static_cast<unsigned char>(component[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < component.size() && static_cast<unsigned char>(component[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(component[i + 1]) >= 0x80) {
      return true;
    }
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) return true;
  }
  return false;
}

using BlockMap = std::map<std::string, BlockMapFile>;

PackageResult<BlockMap> block_map_table(const pugi::xml_document& document) {
  BlockMap table;
  std::map<std::string, std::string> collisions;
  std::optional<PackageError> failure;
  for_each_xml_element(document, "File", [&](const pugi::xml_node& element) {
    const auto name_attribute = xml_attribute(element, "Name");
    if (!name_attribute) {
      failure = content("AppxBlockMap File missing Name");
      return false;
    }
    const std::string name(*name_attribute);
    const auto size_text = xml_attribute(element, "Size");
    if (!size_text) {
      failure = content("AppxBlockMap File missing Size: " + name);
      return false;
    }
    const auto size = parse_decimal_u64(*size_text);
    if (!size.ok()) {
      failure = content("AppxBlockMap File has invalid Size for " + name + ": " + size.error());
      return false;
    }
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('/') != std::string::npos) {
      failure = content("invalid AppxBlockMap logical path: " + name);
      return false;
    }
    Components components;
    for (std::string_view piece : split(name, '\\')) {
      if (auto safe = check_windows_safe_component(piece, name); !safe.ok()) {
        failure = std::move(safe).error();
        return false;
      }
      components.emplace_back(piece);
    }
    const auto [earlier, inserted] = collisions.emplace(joined(components, true), name);
    if (!inserted) {
      failure = content("AppxBlockMap paths collide on Windows: " + earlier->second + " and " + name);
      return false;
    }
    table.emplace(joined(components, false), BlockMapFile{name, relative_path_of(components), *size});
    return true;
  });
  if (failure) return err(std::move(*failure));
  if (table.empty()) return err(content("AppxBlockMap.xml contains no payload files"));
  return table;
}

PackageResult<std::optional<BlockMap>> read_block_map(zip_t* zip) {
  const zip_int64_t index = zip_name_locate(zip, "AppxBlockMap.xml", 0);
  if (index < 0) return std::optional<BlockMap>();
  const auto at = static_cast<zip_uint64_t>(index);
  ZipEntry entry(zip_fopen_index(zip, at, 0));
  if (!entry) return err(content("read AppxBlockMap.xml: " + zip_archive_error_text(zip)));
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip, at, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return err(content("read AppxBlockMap.xml: " + zip_archive_error_text(zip)));
  }
  if (stat.size > kMaxBlockMap) {
    return err(content("AppxBlockMap.xml is unexpectedly large: " + std::to_string(stat.size) + " bytes"));
  }
  auto text = read_zip_entry(entry.get(), stat.size);
  if (!text.ok()) return err(content("decode AppxBlockMap.xml: " + text.error()));
  if (auto problem = utf8_error_message(*text)) return err(content("decode AppxBlockMap.xml: " + *problem));
  auto document = parse_xml_document(*text);
  if (!document.ok()) return err(content("AppxBlockMap.xml: " + document.error()));
  WRENLOW_TRY(BlockMap table, block_map_table(**document));
  return std::optional<BlockMap>(std::move(table));
}

struct EntryName {
  Components components;
  bool encoded = false;
  bool folder = false;
};

// The entry's name split at its slashes and percent-decoded, every piece judged.
PackageResult<EntryName> decode_entry_name(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\\') != std::string::npos) {
    return err(content("invalid MSIX ZIP entry path: " + name));
  }
  EntryName decoded;
  std::string_view path = name;
  if (path.ends_with('/')) {
    decoded.folder = true;
    path.remove_suffix(1);
  }
  const std::string shown(path);
  for (std::string_view piece : split(path, '/')) {
    std::string bytes;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] != '%') {
        bytes.push_back(piece[i]);
        continue;
      }
      if (i + 2 >= piece.size() || !is_hex_digit(piece[i + 1]) || !is_hex_digit(piece[i + 2])) {
        return err(content("invalid percent escape in MSIX ZIP path: " + shown));
      }
      const auto byte = static_cast<char>(hex_value(piece[i + 1]) * 16 + hex_value(piece[i + 2]));
      if (byte == '\0' || byte == '/' || byte == '\\') {
        return err(content("encoded path separator/NUL is forbidden in MSIX ZIP path: " + shown));
      }
      bytes.push_back(byte);
      decoded.encoded = true;
      i += 2;
    }
    if (auto problem = utf8_error_message(bytes)) {
      return err(content("percent-decoded MSIX ZIP path is not UTF-8 (" + shown + "): " + *problem));
    }
    WRENLOW_TRY_STATUS(check_windows_safe_component(bytes, shown));
    decoded.components.push_back(std::move(bytes));
  }
  return decoded;
}

bool lies_inside(const fs::path& root, const fs::path& target) {
  const fs::path base = root.lexically_normal();
  const fs::path full = target.lexically_normal();
  auto b = base.begin();
  auto f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator of the root
    if (f == full.end() || *b != *f) return false;
  }
  return f != full.end();
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

PackageStatus write_entry(zip_file_t* entry, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return err(io("create extracted parent", os_error_text(ec)));
  errno = 0;
  std::unique_ptr<std::FILE, FileClose> file(fopen_path(target, "wb"));
  if (!file) return err(io("create extracted file", os_error_text(errno != 0 ? errno : EIO)));
  std::string chunk(kCopyChunk, '\0');
  for (;;) {
    const zip_int64_t got = zip_fread(entry, chunk.data(), chunk.size());
    if (got < 0) return err(io("extract file", zip_entry_error_text(entry)));
    if (got == 0) break;
    errno = 0;
    if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(got), file.get()) != static_cast<std::size_t>(got)) {
      return err(io("extract file", os_error_text(errno != 0 ? errno : EIO)));
    }
  }
  errno = 0;
  if (std::fclose(file.release()) != 0) return err(io("extract file", os_error_text(errno != 0 ? errno : EIO)));
  return {};
}

PackageResult<std::string> read_back_manifest(const fs::path& path) {
  auto read = io::read_file(path);
  if (!read.ok()) return err(io("read extracted AppxManifest.xml", read.error()));
  std::string text = std::move(read).value();
  if (auto problem = utf8_error_message(text)) return err(io("read extracted AppxManifest.xml", *problem));
  return text;
}

}  // namespace

PackageStatus check_windows_safe_component(std::string_view component, std::string_view path) {
  const std::string c(component);
  const std::string p(path);
  if (component.empty() || component == "." || component == "..") {
    return err(content("unsafe MSIX path component " + c + " in " + p));
  }
  if (component.back() == ' ' || component.back() == '.') {
    return err(content("MSIX path component has a Windows-unsafe trailing space/dot in " + p + ": " + c));
  }
  if (has_unsafe_character(component)) {
    return err(content("MSIX path component contains a Windows-unsafe character in " + p + ": " + c));
  }
  if (is_reserved_device_name(component)) {
    return err(content("MSIX path uses a reserved Windows device name in " + p + ": " + c));
  }
  return {};
}

PackageResult<std::string> extract_msix_payload(const fs::path& package, const fs::path& root) {
  auto archive = open_zip_package(package);
  if (!archive.ok()) {
    if (archive.error().file) return err(io("open MSIX", archive.error().text));
    return err(content("open zip: " + archive.error().text));
  }
  zip_t* zip = archive->get();
  WRENLOW_TRY(std::optional<BlockMap> block_map, read_block_map(zip));
  std::set<std::string> missing;
  if (block_map) {
    for (const auto& [key, file] : *block_map) missing.insert(key);
  }
  std::map<std::string, std::string> collisions;
  std::uint64_t remapped = 0;
  std::optional<std::string> manifest;

  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    ZipEntry entry(zip_fopen_index(zip, index, 0));
    const char* raw_name = entry ? zip_get_name(zip, index, 0) : nullptr;
    if (!entry || raw_name == nullptr) {
      return err(content("read zip entry " + std::to_string(i) + ": " + zip_archive_error_text(zip)));
    }
    const std::string name = raw_name;
    WRENLOW_TRY(EntryName decoded, decode_entry_name(name));
    if (decoded.folder) continue;

    fs::path relative = relative_path_of(decoded.components);
    const std::string key = joined(decoded.components, false);
    if (block_map) {
      const auto found = block_map->find(key);
      if (found != block_map->end()) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, index, 0, &stat) != 0) {
          return err(content("read zip entry " + std::to_string(i) + ": " + zip_archive_error_text(zip)));
        }
        if (stat.size != found->second.size) {
          return err(content("MSIX payload size disagrees with AppxBlockMap for " + found->second.name +
                             ": zip=" + std::to_string(stat.size) + " blockMap=" + std::to_string(found->second.size)));
        }
        missing.erase(key);
        if (decoded.encoded) ++remapped;
        relative = found->second.relative_path;
      } else if (decoded.encoded) {
        return err(content("percent-encoded MSIX ZIP entry is not described by AppxBlockMap.xml: " + name));
      }
    } else if (decoded.encoded) {
      return err(content("cannot safely map percent-encoded MSIX ZIP entry without AppxBlockMap.xml: " + name));
    }

    const auto [earlier, inserted] = collisions.emplace(joined(decoded.components, true), name);
    if (!inserted) {
      return err(
          content("MSIX entries collide on Windows after logical path mapping: " + earlier->second + " and " + name));
    }
    const fs::path target = root / relative;
    if (!lies_inside(root, target))
      return err(content("MSIX logical path escaped extraction root: " + path_to_utf8(relative)));
    WRENLOW_TRY_STATUS(write_entry(entry.get(), target));
    if (decoded.components.size() == 1 && equals_ignore_ascii_case(decoded.components[0], "AppxManifest.xml")) {
      WRENLOW_TRY(std::string text, read_back_manifest(target));
      manifest = std::move(text);
    }
  }

  if (block_map) {
    if (!missing.empty()) {
      std::string listed;
      std::size_t shown = 0;
      for (const auto& name : missing) {
        if (shown == 3) break;
        if (shown++ > 0) listed += ", ";
        listed += (*block_map)[name].name;
      }
      return err(content("MSIX is missing " + std::to_string(missing.size()) +
                         " payload file(s) declared by AppxBlockMap.xml: " + listed));
    }
    emit_diagnostic(
        DiagnosticLevel::Info, kTarget,
        "portable MSIX extraction used AppxBlockMap logical paths remapped_entries=" + std::to_string(remapped));
  }
  if (!manifest) return err(content("MSIX missing AppxManifest.xml"));
  return std::move(*manifest);
}

PackageStatus copy_dir_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err(io("create dir", os_error_text(ec)));
  fs::directory_iterator it(source, ec);
  if (ec) return err(io("read dir", os_error_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(io("read dir entry", os_error_text(ec)));
    const fs::directory_entry& item = *it;
    // Asked of the platform: on Windows the standard library's link status follows links. Only a
    // name that names another file is a link; other reparse points are copied as what they hold.
    const Result<bool> link = platform::is_name_surrogate_link(item.path());
    if (!link.ok()) return err(io("read dir entry", link.error()));
    if (*link) continue;
    const fs::file_status status = item.symlink_status(ec);
    if (ec) return err(io("read dir entry", os_error_text(ec)));
    const fs::path target = destination / item.path().filename();
    if (fs::is_directory(status)) {
      WRENLOW_TRY_STATUS(copy_dir_tree(item.path(), target));
      continue;
    }
    if (!fs::copy_file(item.path(), target, fs::copy_options::overwrite_existing, ec) || ec) {
      return err(io("copy file", os_error_text(ec ? ec : std::make_error_code(std::errc::io_error))));
    }
  }
  if (ec) return err(io("read dir entry", os_error_text(ec)));
  return {};
}

}  // namespace wrenlow::packages
