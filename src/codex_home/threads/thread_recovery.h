// Ends the thread journal: committed, it only removes the journal and the copies; not committed,
// it puts every row, first line, rollout and offset back to what the journal recorded, and only
// then removes the journal. Every step gives the same result when run again.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "codex_home/threads/rollout_handle.h"
#include "codex_home/threads/thread_journal.h"

namespace wrenlow::codex_home {

inline constexpr std::string_view kRecoveryNoStateDb = "会话索引缺失，无法恢复账号切换";
inline constexpr std::string_view kRecoveryProviderChanged = "会话账号已被其他程序修改，请重试切换";
inline constexpr std::string_view kRecoveryRolloutChanged = "会话仍在被其他程序使用，已保留最新内容，请退出后重试";
inline constexpr std::string_view kRecoveryHistoryMissing = "会话分页索引缺失，已保留恢复记录";
inline constexpr std::string_view kRecoveryHistoryChanged = "会话分页索引已变化，已保留恢复记录";
inline constexpr std::string_view kHeaderReplaced = "会话文件已被替换或截断，已保留恢复记录";
inline constexpr std::string_view kHeaderRecordInvalid = "会话头恢复记录无效，原始数据已保留";
inline constexpr std::string_view kHeaderChanged = "会话头已被其他程序修改，已保留最新内容和恢复记录";

Status<> recover_thread_provider(const std::filesystem::path& codex_home, bool committed, int busy_timeout_ms = 5000);

// The header rollout, open and locked, once it is shown to be the file the journal patched, in
// the before, after or a torn in-between state of its first line.
Result<RolloutHandle> check_header_restore(const std::filesystem::path& canonical_home, const Pending& pending,
                                           const HeaderPatch& patch);

Status<> finish_thread_journal(const std::filesystem::path& codex_home, const Pending& pending);

}  // namespace wrenlow::codex_home
