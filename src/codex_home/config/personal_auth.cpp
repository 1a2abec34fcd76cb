#include "codex_home/config/personal_auth.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/digest.h"
#include "base/fault_points.h"
#include "base/path_text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/common/durable_remove.h"
#include "codex_home/config/codex_documents.h"
#include "io/atomic_file.h"
#include "io/whole_file.h"
#include "platform/atomic_replace.h"
#include "platform/no_follow_files.h"
#include "platform/private_files.h"
#include "platform/random.h"

namespace wrenlow::codex_home {

Result<std::filesystem::path> check_auth_path(const std::filesystem::path& codex_home, std::string_view location) {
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
  const std::string managed_prefix = std::string(CodexHomeLayout::kManagedAuth) + "/";
  if (location != CodexHomeLayout::kAuthJson && !location.starts_with(managed_prefix)) return err(kInvalid);

  std::filesystem::path prefix = codex_home;
  for (std::string_view name : names) {
    prefix /= path_from_utf8(std::string(name));
    // A part that does not exist, or cannot be examined, is passed over. Asked of the platform: on
    // Windows the standard library's link status never shows a link (nor a junction).
    const Result<bool> link = platform::is_link_or_reparse_point(prefix);
    if (link.ok() && *link) return err("个人认证路径包含链接，已停止切换");
  }
  return prefix;
}

Result<std::optional<std::string>> read_personal_auth_file(const std::filesystem::path& path) {
  auto read = io::read_file_if_present(path);
  if (!read.ok()) return err("无法读取个人认证暂存，请检查文件权限");
  return std::move(read).value();
}

namespace {

constexpr std::string_view kChanged = "个人认证文件已变化，已保留文件并停止恢复";

std::optional<std::string> digest_of(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return sha256_hex(*bytes);
}

Result<std::string> new_preserved_location() {
  WRENLOW_TRY(const std::string uuid, platform::new_uuid_text());
  return CodexHomeLayout::preserved_location(uuid);
}

Result<records::SavedAuth> saved_auth_of(const std::filesystem::path& path, std::string_view bytes) {
  WRENLOW_TRY(io::SavedDescriptor descriptor, io::read_file_dacl(path));
  return records::SavedAuth{sha256_hex(bytes), records::Permissions{std::move(descriptor)}};
}

// The access list a login file gets where a move (either way) has put it, then the check that it
// is the file the move is about. auth.json gets back the list it had when it was parked; a file in
// the parked-login folder is private, also when it comes back there: a rename carries the list of
// the place it left.
Status<> settle_moved_file(std::string_view location, const std::filesystem::path& path, const records::Move& move) {
  WRENLOW_TRY_STATUS(fault_point("personal_auth.access_list"));
  if (location == CodexHomeLayout::kAuthJson) {
    WRENLOW_TRY_STATUS(io::restore_auth_permissions(path, move.auth.permissions.descriptor));
  } else {
    WRENLOW_TRY_STATUS(io::set_private_acl(path));
  }
  WRENLOW_TRY(const auto moved, read_personal_auth_file(path));
  if (digest_of(moved) != move.auth.hash) return err("个人认证移动后校验失败");
  return Ok{};
}

}  // namespace

bool is_chatgpt_login(std::string_view bytes) {
  const auto value = parse_auth_json(bytes);
  if (!value.ok()) return false;
  const json::Value* tokens = value->get("tokens");
  return tokens != nullptr && tokens->is_object();
}

Result<std::optional<records::SavedAuth>> read_managed_auth_state(const std::filesystem::path& codex_home) {
  WRENLOW_TRY(const auto state_path, check_auth_path(codex_home, CodexHomeLayout::kStagingRecord));
  WRENLOW_TRY(const auto personal_path, check_auth_path(codex_home, CodexHomeLayout::kPersonalAuth));
  WRENLOW_TRY(const auto state_bytes, read_personal_auth_file(state_path));
  std::optional<records::SavedAuth> record;
  if (state_bytes) {
    auto parsed = records::saved_auth_from_json(*state_bytes);
    if (!parsed.ok()) return err("个人认证暂存记录损坏");
    record = std::move(parsed).value();
  }
  WRENLOW_TRY(const auto personal, read_personal_auth_file(personal_path));
  if (!state_bytes && !personal) return std::optional<records::SavedAuth>();
  if (record && personal && sha256_hex(*personal) == record->hash) return record;
  return err("个人认证暂存不完整，请先恢复账号切换");
}

Result<std::optional<std::string>> read_staged_personal_auth(const std::filesystem::path& codex_home) {
  WRENLOW_TRY(const auto staged, read_managed_auth_state(codex_home));
  if (!staged) return std::optional<std::string>();
  WRENLOW_TRY(const auto personal_path, check_auth_path(codex_home, CodexHomeLayout::kPersonalAuth));
  return read_personal_auth_file(personal_path);
}

Result<bool> auth_has_chatgpt_login(const std::filesystem::path& codex_home) {
  WRENLOW_TRY(const auto auth_path, check_auth_path(codex_home, CodexHomeLayout::kAuthJson));
  WRENLOW_TRY(const auto bytes, read_personal_auth_file(auth_path));
  return bytes.has_value() && is_chatgpt_login(*bytes);
}

Result<std::optional<records::Transition>> stage_personal_auth(const std::filesystem::path& codex_home,
                                                               bool towards_gateway) {
  using records::Move;
  WRENLOW_TRY(const auto staged, read_managed_auth_state(codex_home));
  WRENLOW_TRY(const auto auth_path, check_auth_path(codex_home, CodexHomeLayout::kAuthJson));
  WRENLOW_TRY(const auto current, read_personal_auth_file(auth_path));
  const bool current_is_login = current && is_chatgpt_login(*current);

  records::Transition plan;
  plan.before = staged;
  if (towards_gateway) {
    if (!current_is_login) return std::optional<records::Transition>();
    if (staged) return err("检测到新的 ChatGPT 登录，请先切换到个人账号，再使用 Wrenlow");
    WRENLOW_TRY(auto auth, saved_auth_of(auth_path, *current));
    plan.moves.push_back(
        Move{std::string(CodexHomeLayout::kAuthJson), std::string(CodexHomeLayout::kPersonalAuth), auth, true});
    plan.after = std::move(auth);
  } else {
    if (!staged) return std::optional<records::Transition>();
    if (current_is_login) {
      // The login in auth.json is newer than the parked one: it stays, the parked one is set aside.
      WRENLOW_TRY(auto preserved, new_preserved_location());
      plan.moves.push_back(Move{std::string(CodexHomeLayout::kPersonalAuth), std::move(preserved), *staged, true});
    } else {
      if (current) {
        WRENLOW_TRY(auto preserved, new_preserved_location());
        WRENLOW_TRY(auto auth, saved_auth_of(auth_path, *current));
        plan.moves.push_back(
            Move{std::string(CodexHomeLayout::kAuthJson), std::move(preserved), std::move(auth), true});
      }
      plan.moves.push_back(
          Move{std::string(CodexHomeLayout::kPersonalAuth), std::string(CodexHomeLayout::kAuthJson), *staged, false});
    }
  }
  const std::filesystem::path folder = CodexHomeLayout(codex_home).managed_auth();
  if (!platform::create_private_directories(folder).ok()) return err("无法创建个人认证暂存目录");
  WRENLOW_TRY_STATUS(io::set_private_acl(folder));
  return std::optional<records::Transition>(std::move(plan));
}

Status<> move_personal_auth(const std::filesystem::path& codex_home, const records::Move& move, bool reverse) {
  const std::string& source_location = reverse ? move.to : move.from;
  const std::string& destination_location = reverse ? move.from : move.to;
  WRENLOW_TRY(const auto source, check_auth_path(codex_home, source_location));
  WRENLOW_TRY(const auto destination, check_auth_path(codex_home, destination_location));
  WRENLOW_TRY(const auto source_bytes, read_personal_auth_file(source));
  WRENLOW_TRY(const auto destination_bytes, read_personal_auth_file(destination));

  if (source_bytes && !destination_bytes) {
    if (sha256_hex(*source_bytes) != move.auth.hash) return err(kChanged);
    WRENLOW_TRY_STATUS(fault_point("personal_auth.rename"));
    // Never over a file: one that appeared at the destination since it was read stays untouched.
    if (!platform::rename_no_replace(source, destination).ok()) return err("无法移动个人认证，请确认客户端已退出");
  } else if (source_bytes || digest_of(destination_bytes) != move.auth.hash) {
    // Both present, both absent, or something else at the destination.
    return err(kChanged);
  }

  return settle_moved_file(destination_location, destination, move);
}

Status<> save_managed_auth_state(const std::filesystem::path& codex_home,
                                 const std::optional<records::SavedAuth>& record) {
  WRENLOW_TRY(const auto path, check_auth_path(codex_home, CodexHomeLayout::kStagingRecord));
  if (record) {
    std::string text;
    records::saved_auth_to_json(text, *record);
    if (!io::write_file_atomically(path, text).ok()) return err("无法保存认证暂存状态");
    return Ok{};
  }
  WRENLOW_TRY_STATUS(fault_point("personal_auth.remove_state"));
  // A record brought back by a power cut after the parked login went home would leave the staging
  // incomplete, and every later switch refused.
  if (!remove_file_durably(path).ok()) return err("无法更新认证暂存状态");
  return Ok{};
}

Status<> restore_personal_auth(const std::filesystem::path& codex_home, const records::Transition& plan) {
  for (auto it = plan.moves.rbegin(); it != plan.moves.rend(); ++it) {
    const records::Move& move = *it;
    WRENLOW_TRY(const auto to_path, check_auth_path(codex_home, move.to));
    WRENLOW_TRY(const auto to_bytes, read_personal_auth_file(to_path));
    const std::optional<std::string> to_digest = digest_of(to_bytes);
    if (to_digest == move.auth.hash) {
      WRENLOW_TRY_STATUS(move_personal_auth(codex_home, move, true));
      continue;
    }
    // Something else sits at the destination: it may only be the untouched source of another move
    // of this plan, which then has not run either.
    if (to_digest) {
      const bool belongs = std::any_of(plan.moves.begin(), plan.moves.end(), [&](const records::Move& other) {
        return other.from == move.to && other.auth.hash == *to_digest;
      });
      if (!belongs) return err("个人认证恢复目标发生变化，已保留恢复记录");
    }
    WRENLOW_TRY(const auto from_path, check_auth_path(codex_home, move.from));
    WRENLOW_TRY(const auto from_bytes, read_personal_auth_file(from_path));
    if (digest_of(from_bytes) != move.auth.hash) return err("个人认证文件发生变化，已保留恢复记录");
    // The file is in its place: either the move never ran, or an earlier restore moved it back and
    // was stopped before it gave the file its access list.
    WRENLOW_TRY_STATUS(settle_moved_file(move.from, from_path, move));
  }
  return save_managed_auth_state(codex_home, plan.before);
}

std::vector<std::filesystem::path> collect_preserved_paths(const std::vector<records::Move>& moves,
                                                           const std::filesystem::path& codex_home) {
  std::vector<std::filesystem::path> out;
  for (const records::Move& move : moves) {
    if (CodexHomeLayout::is_preserved_location(move.to)) out.push_back(codex_home / path_from_utf8(move.to));
  }
  return out;
}

}  // namespace wrenlow::codex_home
