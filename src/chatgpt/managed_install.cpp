#include "chatgpt/managed_install.h"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "io/atomic_file.h"
#include "io/whole_file.h"
#include "packages/download.h"
#include "packages/entry_executable.h"
#include "packages/msix_packages.h"

namespace wrenlow::chatgpt {

namespace fs = std::filesystem;

namespace {

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> bundled_cli(const fs::path& root) {
  for (const fs::path& candidate : {root / "resources" / "codex.exe", root / "resources" / "bin" / "codex.exe"}) {
    if (regular_file_at(candidate)) return candidate;
  }
  return std::nullopt;
}

bool existing_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The folder's components without a trailing separator, so "a/b", "a//b" and "a/b/" are one.
fs::path comparable(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool plausible_app_folder(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute() || names_a_file_system_root(folder)) return false;
  const fs::path normal = comparable(folder);
  if (!existing_folder(normal)) return false;
  return packages::find_entry_executable(normal).has_value();
}

}  // namespace

bool names_a_file_system_root(const fs::path& folder) {
  const fs::path normal = comparable(folder);
  return normal == normal.root_path();
}

bool has_source(const std::optional<packages::InstalledWindowsCodex>& install, std::string_view source) {
  return install && install->source == source;
}

Result<fs::path> portable_install_root(const ChatGptContext& context) {
  Result<fs::path> base = local_app_data(context);
  if (!base) return err(base.error());
  return base.value() / "Programs" / "Wrenlow" / "ChatGPT";
}

Result<fs::path> managed_install_record_path(const ChatGptContext& context) {
  Result<fs::path> base = local_app_data(context);
  if (!base) return err(base.error());
  return base.value() / "Wrenlow" / "windows-chatgpt-install.json";
}

std::optional<records::ManagedInstallRecord> read_managed_install_record(const ChatGptContext& context) {
  Result<fs::path> path = managed_install_record_path(context);
  if (!path) return std::nullopt;
  auto bytes = io::read_file_if_present(path.value());
  if (!bytes || !bytes.value()) return std::nullopt;
  Result<records::ManagedInstallRecord> record = records::managed_install_record_from_json(*bytes.value());
  if (!record) return std::nullopt;
  return std::move(record).value();
}

Status<> write_managed_install_record(const ChatGptContext& context, const packages::InstalledWindowsCodex& install) {
  Result<fs::path> path = managed_install_record_path(context);
  if (!path) return err(path.error());
  const fs::path parent = path.value().parent_path();
  if (parent.empty()) return err(std::string("受管安装记录路径无效"));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err(os_error_text(ec));

  records::ManagedInstallRecord record{install.path, install.version, install.source, std::nullopt};
  if (install.source == kSourcePortable) {
    auto digest = packages::sha256_file(path_from_utf8(install.path) / "resources" / "app.asar");
    if (!digest) return err("校验便携版资源失败: " + packages::display_package_error(digest.error()));
    record.asarSha256 = std::move(digest).value();
  }
  return io::write_file_atomically(path.value(), records::managed_install_record_to_json(record));
}

std::optional<packages::InstalledWindowsCodex> find_managed_install(const ChatGptContext& context) {
  Result<fs::path> root = portable_install_root(context);
  if (!root) return std::nullopt;
  if (auto portable = packages::detect_portable_install(root.value())) return portable;
  if (auto record = read_managed_install_record(context); record && record->source == kSourcePortable) {
    if (auto named = packages::detect_portable_install(path_from_utf8(record->path))) return named;
  }
  std::optional<packages::InstalledWindowsCodex> msix = context.msix->registered_install();
  if (has_source(msix, kSourceMsix)) return msix;
  return std::nullopt;
}

Result<std::vector<fs::path>> app_folders_to_close(const ChatGptContext& context) {
  WRENLOW_TRY(fs::path root, portable_install_root(context));
  std::vector<fs::path> folders{root};
  if (std::optional<packages::InstalledWindowsCodex> managed = find_managed_install(context);
      has_source(managed, kSourceMsix)) {
    folders.push_back(path_from_utf8(managed->path));
  }
  if (auto record = read_managed_install_record(context); record && record->source == kSourcePortable) {
    const fs::path named = path_from_utf8(record->path);
    const auto same = [&](const fs::path& listed) { return comparable(listed) == comparable(named); };
    if (std::none_of(folders.begin(), folders.end(), same) && plausible_app_folder(named)) folders.push_back(named);
  }
  std::erase_if(folders, [](const fs::path& folder) { return !existing_folder(folder); });
  return folders;
}

std::uint64_t version_build_number(std::string_view version) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t build = 0;
  std::size_t start = 0;
  for (int piece = 0; piece < 4; ++piece) {
    const std::size_t dot = version.find('.', start);
    std::string_view text = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    bool counts = !text.empty();
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') {
        counts = false;
        break;
      }
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (value > (kMax - digit) / 10) {
        counts = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (counts) {
      build = build > kMax / 65536 ? kMax : build * 65536;
      build = build > kMax - value ? kMax : build + value;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return build;
}

std::optional<fs::path> find_codex_exe(const fs::path& dir, unsigned depth) {
  if (depth > 5) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code entry_ec;
    const fs::path& path = it->path();
    if (it->is_regular_file(entry_ec) && equals_ignore_ascii_case(path_to_utf8(path.filename()), "codex.exe")) {
      return path;
    }
    if (it->is_directory(entry_ec)) {
      if (auto hit = find_codex_exe(path, depth + 1)) return hit;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> managed_codex_cli_path(const ChatGptContext& context) {
  std::optional<packages::InstalledWindowsCodex> install = find_managed_install(context);
  if (!install) return std::nullopt;
  const fs::path root = path_from_utf8(install->path);
  if (auto bundled = bundled_cli(root)) return bundled;
  return find_codex_exe(root, 0);
}

Result<fs::path> portable_codex_cli_path(const ChatGptContext& context) {
  Result<fs::path> root = portable_install_root(context);
  if (!root) return err(root.error());
  if (auto bundled = bundled_cli(root.value())) return *bundled;
  return err(std::string("便携版 Codex CLI 尚未准备好"));
}

}  // namespace wrenlow::chatgpt
