// Parking the user's own ChatGPT login while the Codex home points at the gateway, and giving it
// back byte for byte with the access list it had. Login files are only ever moved whole, found
// again by their SHA-256, and never overwritten or deleted unless identified by that digest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/config_journal.h"

namespace wrenlow::codex_home {

// The full path of a location inside the Codex home ("auth.json" or anything under
// "backups-llm/managed-auth/", "/"-separated plain names), refused when it is any other location
// ("个人认证恢复路径无效") or when an existing part of it below the home is a link
// ("个人认证路径包含链接，已停止切换").
Result<std::filesystem::path> check_auth_path(const std::filesystem::path& codex_home, std::string_view location);

// The file's bytes; none when it does not exist; "无法读取个人认证暂存，请检查文件权限" otherwise.
Result<std::optional<std::string>> read_personal_auth_file(const std::filesystem::path& path);

// True when the bytes are a ChatGPT login: a JSON object whose "tokens" is an object.
bool is_chatgpt_login(std::string_view bytes);

// The staging record of the parked login; none when nothing is parked; "个人认证暂存记录损坏" for a
// record that does not read, "个人认证暂存不完整，请先恢复账号切换" when the record and the parked
// file do not belong together (one of them missing, or the digest differs).
Result<std::optional<records::SavedAuth>> read_managed_auth_state(const std::filesystem::path& codex_home);

// The bytes of the parked login, or none.
Result<std::optional<std::string>> read_staged_personal_auth(const std::filesystem::path& codex_home);

// Whether auth.json holds a ChatGPT login.
Result<bool> auth_has_chatgpt_login(const std::filesystem::path& codex_home);

// Plans the moves of the login files for a switch towards the gateway (park a login found in
// auth.json) or back to the own account (give the parked login back, setting aside what is in
// its way). None when nothing has to move. Changes nothing except creating the private folder
// "backups-llm/managed-auth" when a plan is returned.
Result<std::optional<records::Transition>> stage_personal_auth(const std::filesystem::path& codex_home,
                                                               bool towards_gateway);

// Performs one planned move (backwards when `reverse`): checks both ends by digest, renames without
// ever replacing a file, gives the destination its access list and verifies it. A move found
// already done counts as done. Fault points: "personal_auth.rename", "personal_auth.access_list".
Status<> move_personal_auth(const std::filesystem::path& codex_home, const records::Move& move, bool reverse);

// Writes the staging record, or removes it for none (fault point "personal_auth.remove_state").
Status<> save_managed_auth_state(const std::filesystem::path& codex_home,
                                 const std::optional<records::SavedAuth>& record);

// Undoes a plan, last move first, whatever part of it ran, then puts the staging record back to
// the plan's `before`. Stops at the first message with the moves undone so far left undone, so the
// caller keeps its journal and can run it again.
Status<> restore_personal_auth(const std::filesystem::path& codex_home, const records::Transition& plan);

// The full paths of the preserved files a plan creates, in plan order.
std::vector<std::filesystem::path> collect_preserved_paths(const std::vector<records::Move>& moves,
                                                           const std::filesystem::path& codex_home);

}  // namespace wrenlow::codex_home
