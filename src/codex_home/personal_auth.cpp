#include "codex_home/personal_auth.h"

#include <system_error>
#include <vector>

#include "codex_home/whole_file.h"

namespace wrenlow::codex_home {

Result<std::filesystem::path> check_auth_path(const std::filesystem::path& home, std::string_view location) {
  constexpr std::string_view kInvalid = "个人认证恢复路径无效";
  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    const std::size_t slash = location.find('/', start);
    names.push_back(location.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // An empty name also stands for a leading "/" (a root) and for an empty location.
  for (std::string_view name : names) {
    if (name.empty() || name == "." || name == "..") return err(kInvalid);
  }
  const std::string managed_prefix = std::string(kManagedAuthFolder) + "/";
  if (location != kAuthLocation && !location.starts_with(managed_prefix)) return err(kInvalid);

  std::filesystem::path prefix = home;
  for (std::string_view name : names) {
    prefix /= std::filesystem::path(std::string(name));
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(prefix, ec);
    // A part that does not exist, or cannot be examined, is passed over.
    if (!ec && std::filesystem::is_symlink(status)) return err("个人认证路径包含链接，已停止切换");
  }
  return prefix;
}

Result<std::optional<std::string>> read_personal_auth_file(const std::filesystem::path& path) {
  auto read = read_whole_file(path);
  if (!read.ok()) return err("无法读取个人认证暂存，请检查文件权限");
  return std::move(read).value();
}

}  // namespace wrenlow::codex_home
