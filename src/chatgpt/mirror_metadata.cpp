#include "chatgpt/mirror_metadata.h"

#include <optional>

#include "base/text.h"
#include "packages/checksums.h"
#include "packages/curl.h"

namespace wrenlow::chatgpt {

std::string package_architecture_name(const packages::WindowsPackageSelection& selection) {
  const std::optional<std::string>& name =
      selection.selected_architecture ? selection.selected_architecture : selection.architecture;
  return name && equals_ignore_ascii_case(*name, "arm64") ? "arm64" : "x64";
}

Result<MirrorMetadata> fetch_mirror_metadata(const ChatGptContext& context) {
  const std::string& mirror = context.mirror;
  auto manifest = packages::fetch_windows_text(mirror + "/latest/manifest", context.curl);
  if (!manifest) return err("获取 ChatGPT 版本信息失败: " + packages::display_package_error(manifest.error()));
  auto selection = packages::parse_windows_manifest(manifest.value());
  if (!selection) return err("读取 ChatGPT 版本信息失败: " + packages::display_package_error(selection.error()));
  auto checksums = packages::fetch_windows_text(mirror + "/latest/checksums", context.curl);
  if (!checksums) return err("获取 ChatGPT 校验信息失败: " + packages::display_package_error(checksums.error()));
  auto digest = packages::find_msix_checksum(checksums.value(), selection.value().package_moniker);
  if (!digest) return err("读取 ChatGPT 校验信息失败: " + packages::display_package_error(digest.error()));
  MirrorMetadata metadata;
  metadata.selection = std::move(selection).value();
  metadata.package_url = mirror + "/latest/win-" + package_architecture_name(metadata.selection);
  metadata.package_sha256 = std::move(digest).value();
  return metadata;
}

}  // namespace wrenlow::chatgpt
