// Moves the threads of a Codex home from one model provider to another: the rows of `threads`,
// the provider in each rollout's first line and, where that line grows, the thread's history
// offsets. Everything is prepared and journalled before the first change; a failure while
// applying is put back from the journal at once. A rollout that another program still holds
// open, or wrote to after it was prepared, stops the move: that program's turns would otherwise
// go into the replaced file and be lost.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codex_home/threads/rollout_replacement.h"
#include "codex_home/threads/thread_journal.h"
#include "platform/file_snapshot.h"
#include "sqlite/sqlite_db.h"

namespace wrenlow::codex_home {

inline constexpr std::string_view kThreadJournalUnfinished = "上次账号切换尚未恢复完成，请先重试恢复";
inline constexpr std::string_view kThreadIdMismatch = "会话编号与索引不一致，账号未切换";
inline constexpr std::string_view kThreadIndexChanged = "会话索引已变化，账号未切换";

// Removes the temporary copy folder when the scope ends without a journal; with a journal the
// copies stay, because the journal needs them.
class TemporaryBackupGuard {
 public:
  TemporaryBackupGuard(std::filesystem::path folder, std::filesystem::path journal)
      : folder_(std::move(folder)), journal_(std::move(journal)) {}
  TemporaryBackupGuard(const TemporaryBackupGuard&) = delete;
  TemporaryBackupGuard& operator=(const TemporaryBackupGuard&) = delete;
  ~TemporaryBackupGuard();

 private:
  std::filesystem::path folder_;
  std::filesystem::path journal_;
};

struct MigrationOptions {
  int busy_timeout_ms = 5000;
};

Status<> migrate_thread_provider(const std::filesystem::path& codex_home, std::string_view from, std::string_view to,
                                 std::string_view suffix, const MigrationOptions& options = {});

// Applies a prepared plan inside the open immediate transaction; commits it once every rollout
// is durably in its new state, or leaves it to be rolled back by the caller. `replacements`
// holds the new content of each of `files`, in order, and `prepared` each rollout as it was
// prepared.
Status<> apply_thread_switch(const std::vector<PendingFile>& files, const std::vector<HeaderPatch>& headers,
                             std::string_view from, std::string_view to, bool history_attached,
                             const std::filesystem::path& canonical_home, SqliteDb& db, SqliteTransaction& transaction,
                             RolloutReplacements& replacements, const std::vector<platform::FileSnapshot>& prepared);

}  // namespace wrenlow::codex_home
