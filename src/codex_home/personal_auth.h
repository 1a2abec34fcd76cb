// Parking the user's own ChatGPT login while the Codex home points at the gateway, and giving it
// back byte for byte with the access list it had. Login files are only ever moved whole, found
// again by their SHA-256, and never overwritten or deleted unless identified by that digest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow::codex_home {

inline constexpr std::string_view kAuthLocation = "auth.json";
inline constexpr std::string_view kManagedAuthFolder = "backups-llm/managed-auth";
inline constexpr std::string_view kPersonalAuthLocation = "backups-llm/managed-auth/personal.auth";
inline constexpr std::string_view kStagingRecordLocation = "backups-llm/managed-auth/state.json";

// The full path of a location inside the Codex home ("auth.json" or anything under
// "backups-llm/managed-auth/", "/"-separated plain names), refused when it is any other location
// ("个人认证恢复路径无效") or when an existing part of it below the home is a link
// ("个人认证路径包含链接，已停止切换").
Result<std::filesystem::path> check_auth_path(const std::filesystem::path& home, std::string_view location);

// The file's bytes; none when it does not exist; "无法读取个人认证暂存，请检查文件权限" otherwise.
Result<std::optional<std::string>> read_personal_auth_file(const std::filesystem::path& path);

}  // namespace wrenlow::codex_home
