#include "codex_home/threads/thread_migration.h"

#include <system_error>

#include "codex_home/threads/rollout_file.h"
#include "codex_home/common/atomic_file.h"
#include "codex_home/threads/thread_db.h"
#include "codex_home/threads/thread_recovery.h"
#include "platform/private_files.h"
#include "platform/random.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMoveThread =
    "UPDATE threads SET model_provider=?1 WHERE id=?2 AND model_provider=?3";

Status<> move_thread_row(SqliteDb& db, std::string_view id, std::string_view from,
                         std::string_view to) {
  WRENLOW_TRY(std::int64_t changed, db.write("threads.move", kMoveThread, {to, id, from}));
  if (changed != 1) return err(std::string(kThreadIndexChanged));
  return {};
}

struct ThreadRow {
  std::string id;
  std::string rollout_path;
};

Result<std::vector<ThreadRow>> threads_of(const SqliteDb& db, std::string_view from) {
  WRENLOW_TRY(SqliteStatement stmt,
              db.prepare("SELECT id, rollout_path FROM threads WHERE model_provider=?1"));
  WRENLOW_TRY_STATUS(stmt.bind({from}));
  std::vector<ThreadRow> rows;
  while (true) {
    WRENLOW_TRY(bool row, stmt.step());
    if (!row) break;
    WRENLOW_TRY(std::string id, stmt.column_text(0));
    WRENLOW_TRY(std::string path, stmt.column_text(1));
    rows.push_back({std::move(id), std::move(path)});
  }
  return rows;
}

std::vector<std::uint8_t> as_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Writes a full copy of a rollout that is about to be replaced and makes sure it is on disk
// before the journal can name it.
Status<> write_copy(const fs::path& copy, std::string_view content) {
  WRENLOW_TRY_STATUS(write_file_atomically(copy, content));
  return platform::sync_existing_file(copy);
}

}  // namespace

TemporaryBackupGuard::~TemporaryBackupGuard() {
  if (path_present(journal_)) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

Status<> apply_thread_switch(const std::vector<PendingFile>& files,
                             const std::vector<HeaderPatch>& headers, std::string_view from,
                             std::string_view to, bool history_attached,
                             const fs::path& canonical_home, SqliteDb& db,
                             SqliteTransaction& transaction) {
  for (const auto& [id, rollout_path, copy_path, growth] : files) {
    WRENLOW_TRY(RolloutHandle copy, RolloutHandle::open_existing(copy_path));
    WRENLOW_TRY(std::string copy_bytes, copy.read_all());
    copy.close();
    WRENLOW_TRY(RolloutHandle rollout, open_rollout_exclusive(rollout_path));
    WRENLOW_TRY(std::string current, rollout.read_all());
    if (current != copy_bytes) return err(std::string(kRolloutBusy));
    WRENLOW_TRY(PatchedRollout patched, patch_rollout_header(current, from, to));
    // The atomic replace: the rollout's name holds the old or the new content at every moment,
    // so a crash here can never leave a thread without its rollout.
    WRENLOW_TRY_STATUS(write_file_atomically(rollout_path, patched.bytes));
    WRENLOW_TRY_STATUS(platform::sync_existing_file(rollout_path));
    WRENLOW_TRY_STATUS(move_thread_row(db, id, from, to));
    if (history_attached) WRENLOW_TRY_STATUS(shift_thread_offsets(db, id, growth));
  }
  for (const HeaderPatch& patch : headers) {
    WRENLOW_TRY(fs::path path, check_rollout_path(canonical_home, patch.path));
    WRENLOW_TRY(RolloutHandle rollout, open_rollout_exclusive(path));
    WRENLOW_TRY(RolloutIdentity identity, file_identity(rollout));
    WRENLOW_TRY(std::uint64_t size, rollout.size());
    WRENLOW_TRY(std::string line, read_rollout_header(rollout));
    if (identity != patch.identity || size != patch.file_len || as_bytes(line) != patch.original) {
      return err(std::string(kRolloutBusy));
    }
    const std::string updated(patch.updated.begin(), patch.updated.end());
    WRENLOW_TRY_STATUS(rewrite_file_in_place(rollout, updated));
    WRENLOW_TRY_STATUS(move_thread_row(db, patch.id, from, to));
  }
  return transaction.commit();
}

Status<> migrate_thread_provider(const fs::path& codex_home, std::string_view from,
                                 std::string_view to, std::string_view suffix,
                                 const MigrationOptions& options) {
  if (from == to) return {};
  WRENLOW_TRY(std::optional<ThreadDatabases> found,
              open_thread_databases(codex_home, options.busy_timeout_ms));
  if (!found) return {};
  SqliteDb db = std::move(found->db);
  const bool history = found->history_attached;

  const fs::path journal_path = codex_home / kThreadJournalName;
  Pending pending;
  {
    WRENLOW_TRY(SqliteTransaction transaction, SqliteTransaction::begin(db));
    if (path_present(journal_path)) return err(std::string(kThreadJournalUnfinished));
    WRENLOW_TRY(std::vector<ThreadRow> rows, threads_of(db, from));
    if (rows.empty()) return {};
    WRENLOW_TRY(fs::path canonical_home, canonical_path(codex_home));
    WRENLOW_TRY(std::string uuid, platform::new_uuid_text());
    const fs::path folder =
        CodexHomeLayout(codex_home).thread_copy_folder(suffix, uuid);
    TemporaryBackupGuard guard(folder, journal_path);
    pending.from = std::string(from);
    pending.to = std::string(to);

    for (const ThreadRow& row : rows) {
      // A thread whose rollout is gone keeps its old provider: there is nothing to move.
      if (!path_present(row.rollout_path)) continue;
      WRENLOW_TRY(fs::path path, check_rollout_path(canonical_home, row.rollout_path));
      WRENLOW_TRY(RolloutHandle rollout, open_rollout_exclusive(path));
      WRENLOW_TRY(std::string line, read_rollout_header(rollout));
      WRENLOW_TRY(json::Value header,
                  parse_rollout_line(std::string_view(line).substr(0, line.size() - 1)));
      if (!header_names_thread(header, row.id)) return err(std::string(kThreadIdMismatch));
      WRENLOW_TRY(PatchedRollout patched, patch_rollout_header(line, from, to));
      if (patched.growth == 0) {
        WRENLOW_TRY(RolloutIdentity identity, file_identity(rollout));
        WRENLOW_TRY(std::uint64_t size, rollout.size());
        pending.headers.push_back(HeaderPatch{row.id, path, identity, size, as_bytes(line),
                                              as_bytes(patched.bytes)});
        continue;
      }
      WRENLOW_TRY(std::string content, rollout.read_all());
      if (history) {
        WRENLOW_TRY(OffsetSnapshot snapshot, snapshot_thread_offsets(db, row.id));
        pending.offsets.push_back(std::move(snapshot));
      }
      WRENLOW_TRY_STATUS(platform::create_private_directories(folder));
      pending.temporary_backups = folder;
      const fs::path copy = folder / (std::to_string(pending.files.size()) + ".jsonl");
      WRENLOW_TRY_STATUS(write_copy(copy, content));
      pending.files.emplace_back(row.id, path, copy, static_cast<std::int64_t>(patched.growth));
    }
    if (pending.files.empty() && pending.headers.empty()) return {};

    WRENLOW_TRY_STATUS(write_thread_journal(journal_path, pending));
    if (options.before_apply) options.before_apply();
    auto applied = apply_thread_switch(pending.files, pending.headers, from, to, history,
                                       canonical_home, db, transaction);
    if (applied.ok()) return {};
    // The undo opens its own connection and needs the write lock this one still holds.
    db.rollback();
    db.close();
    auto undone = recover_thread_provider(codex_home, false, options.busy_timeout_ms);
    if (!undone.ok()) return undone;
    return applied;
  }
}

}  // namespace wrenlow::codex_home
