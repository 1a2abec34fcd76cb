#include "codex_home/threads/thread_migration.h"
#include "base/path_text.h"

#include <map>
#include <set>
#include <system_error>

#include "base/fault_points.h"
#include "codex_home/threads/rollout_file.h"
#include "codex_home/threads/thread_db.h"
#include "codex_home/threads/thread_leftovers.h"
#include "codex_home/threads/thread_recovery.h"
#include "json/record.h"
#include "platform/file_names.h"
#include "platform/no_follow_files.h"
#include "platform/open_files.h"
#include "platform/private_files.h"
#include "platform/random.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

namespace {

// The threads are moved by one statement over all of them, guarded by the provider they are
// moved from; every prepared thread must be exactly one of the rows it changes.
Status<> move_thread_rows(SqliteDb& db, const std::set<std::string>& ids, std::string_view from, std::string_view to) {
  if (ids.empty()) return {};
  const std::string list = json::to_json(std::vector<std::string>(ids.begin(), ids.end()));
  WRENLOW_TRY(std::int64_t changed, db.write("threads.move",
                                             "UPDATE threads SET model_provider=?1 WHERE model_provider=?2 AND id IN "
                                             "(SELECT value FROM json_each(?3))",
                                             {to, from, std::string_view(list)}));
  if (changed != static_cast<std::int64_t>(ids.size())) return err(std::string(kThreadIndexChanged));
  return {};
}

// Every positive offset of the listed threads moves by `delta`; 0, negative and NULL stay.
Status<> shift_offsets_of(SqliteDb& db, const std::vector<std::string>& ids, std::int64_t delta) {
  const std::string list = json::to_json(ids);
  const std::string_view threads(list);
  WRENLOW_TRY_STATUS(db.write("thread_db.shift_turns",
                              "UPDATE history.thread_turns SET rollout_byte_offset=CASE WHEN "
                              "rollout_byte_offset>0 THEN rollout_byte_offset+?1 ELSE "
                              "rollout_byte_offset END, rollout_end_byte_offset=CASE WHEN "
                              "rollout_end_byte_offset>0 THEN rollout_end_byte_offset+?1 ELSE "
                              "rollout_end_byte_offset END WHERE thread_id IN "
                              "(SELECT value FROM json_each(?2))",
                              {delta, threads}));
  WRENLOW_TRY_STATUS(db.write("thread_db.shift_projections",
                              "UPDATE history.thread_history_projection_state SET "
                              "next_rollout_byte_offset=CASE WHEN next_rollout_byte_offset>0 THEN "
                              "next_rollout_byte_offset+?1 ELSE next_rollout_byte_offset END WHERE "
                              "thread_id IN (SELECT value FROM json_each(?2))",
                              {delta, threads}));
  return {};
}

struct ThreadRow {
  std::string id;
  std::string rollout_path;
};

Result<std::vector<ThreadRow>> threads_of(const SqliteDb& db, std::string_view from) {
  WRENLOW_TRY(SqliteStatement stmt, db.prepare("SELECT id, rollout_path FROM threads WHERE model_provider=?1"));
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

// The copy folder, created when the first copy needs it. Flushing it, its parent and the home
// (which may have just received backups-llm) makes every copy's name durable.
struct CopyFolder {
  fs::path home;
  fs::path path;
  bool created = false;

  Status<> create() {
    if (created) return {};
    WRENLOW_TRY_STATUS(platform::create_private_directories(path));
    created = true;
    return {};
  }
  Status<> flush() const {
    if (!created) return {};
    for (const fs::path& folder : {path, path.parent_path(), home}) {
      WRENLOW_TRY_STATUS(platform::sync_directory(folder));
    }
    return {};
  }
};

// One rollout whose first line grows, with its lock held: keeps its old content under a second
// name in the copy folder and writes the patched whole beside it. The snapshot taken before the
// read is what the application later requires to find again: the lock is advisory, and a
// program that ignores it may write at any moment.
Result<platform::FileSnapshot> prepare_replacement(RolloutHandle& rollout, const fs::path& path, std::string_view from,
                                                   std::string_view to, const fs::path& copy, CopyFolder& folder,
                                                   RolloutReplacements& replacements) {
  WRENLOW_TRY(RolloutIdentity identity, file_identity(rollout));
  WRENLOW_TRY(platform::FileSnapshot before, platform::file_snapshot(path));
  if (RolloutIdentity{before.identity.device, before.identity.inode} != identity) {
    return err(std::string(kRolloutBusy));
  }
  WRENLOW_TRY(std::string content, rollout.read_all());
  WRENLOW_TRY_STATUS(folder.create());
  WRENLOW_TRY_STATUS(fault_point("thread_backup.link"));
  WRENLOW_TRY_STATUS(platform::link_file(path, copy));
  WRENLOW_TRY(PatchedRollout patched, patch_rollout_header(content, from, to));
  WRENLOW_TRY_STATUS(replacements.write(path, copy, before, patched.bytes));
  return before;
}

// Refuses while any process holds one of the rollouts to be replaced open: it would go on
// appending to the old file after the rename, and its turns would be lost with the copies.
Status<> check_nobody_holds(const std::vector<platform::FileIdentity>& rollouts) {
  WRENLOW_TRY(bool held, platform::held_open_by_any_process(rollouts));
  if (held) return err(std::string(kRolloutBusy));
  return {};
}

}  // namespace

TemporaryBackupGuard::~TemporaryBackupGuard() {
  if (path_present(journal_)) return;
  platform::remove_tree_no_follow(folder_);
}

Status<> apply_thread_switch(const std::vector<PendingFile>& files, const std::vector<HeaderPatch>& headers,
                             std::string_view from, std::string_view to, bool history_attached,
                             const fs::path& canonical_home, SqliteDb& db, SqliteTransaction& transaction,
                             RolloutReplacements& replacements, const std::vector<platform::FileSnapshot>& prepared) {
  // Rows and offsets first: nothing of them is visible before the COMMIT, which comes only once
  // every rollout is durably in its new state.
  std::set<std::string> ids;
  std::map<std::int64_t, std::vector<std::string>> by_growth;
  for (const auto& [id, rollout_path, copy_path, growth] : files) {
    ids.insert(id);
    by_growth[growth].push_back(id);
  }
  for (const HeaderPatch& patch : headers) ids.insert(patch.id);
  // A thread id listed twice has two rows, and a move of it would change both.
  if (ids.size() != files.size() + headers.size()) return err(std::string(kThreadIndexChanged));
  WRENLOW_TRY_STATUS(move_thread_rows(db, ids, from, to));
  if (history_attached) {
    for (const auto& [growth, threads] : by_growth) {
      WRENLOW_TRY_STATUS(shift_offsets_of(db, threads, growth));
    }
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& rollout_path = std::get<1>(files[i]);
    WRENLOW_TRY(RolloutHandle rollout, open_rollout_exclusive(rollout_path));
    WRENLOW_TRY(platform::FileSnapshot now, platform::file_snapshot(rollout_path));
    if (!same_content(prepared[i], now)) return err(std::string(kRolloutBusy));
    // The rename swaps the name in one step: the rollout's name holds the old or the new
    // content at every moment, and the old file itself stays as it is under the copy's name.
    WRENLOW_TRY_STATUS(replacements.replace(i));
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
  }
  WRENLOW_TRY_STATUS(replacements.flush_folders());
  // Whoever wrote into a replaced rollout after it was prepared, or holds one open still, wrote
  // or would write into the file that now lives only under the copy's name.
  WRENLOW_TRY(bool untouched, replacements.backups_untouched());
  if (!untouched) return err(std::string(kRolloutBusy));
  return transaction.commit();
}

Status<> migrate_thread_provider(const fs::path& codex_home, std::string_view from, std::string_view to,
                                 std::string_view suffix, const MigrationOptions& options) {
  if (from == to) return {};
  WRENLOW_TRY(std::optional<ThreadDatabases> found, open_thread_databases(codex_home, options.busy_timeout_ms));
  if (!found) return {};
  SqliteDb db = std::move(found->db);
  const bool history = found->history_attached;

  const fs::path journal_path = codex_home / path_from_utf8(kThreadJournalName);
  Pending pending;
  WRENLOW_TRY(SqliteTransaction transaction, SqliteTransaction::begin(db));
  if (path_present(journal_path)) return err(std::string(kThreadJournalUnfinished));
  // No journal: whatever an earlier, killed migration left in the thread area is debris now.
  sweep_thread_leftovers(codex_home);
  WRENLOW_TRY(std::vector<ThreadRow> rows, threads_of(db, from));
  if (rows.empty()) return {};
  WRENLOW_TRY(fs::path canonical_home, canonical_path(codex_home));
  WRENLOW_TRY(std::string uuid, platform::new_uuid_text());
  CopyFolder folder{codex_home, CodexHomeLayout(codex_home).thread_copy_folder(suffix, uuid)};
  TemporaryBackupGuard guard(folder.path, journal_path);
  RolloutReplacements replacements;
  std::vector<platform::FileSnapshot> prepared;
  pending.from = std::string(from);
  pending.to = std::string(to);

  for (const ThreadRow& row : rows) {
    // A thread whose rollout is gone keeps its old provider: there is nothing to move.
    if (!path_present(path_from_utf8(row.rollout_path))) continue;
    WRENLOW_TRY(fs::path path, check_rollout_path(canonical_home, path_from_utf8(row.rollout_path)));
    WRENLOW_TRY(RolloutHandle rollout, open_rollout_exclusive(path));
    WRENLOW_TRY(std::string line, read_rollout_header(rollout));
    WRENLOW_TRY(json::Value header, parse_rollout_line(std::string_view(line).substr(0, line.size() - 1)));
    if (!header_names_thread(header, row.id)) return err(std::string(kThreadIdMismatch));
    WRENLOW_TRY(PatchedRollout patched, patch_rollout_header(line, from, to));
    if (patched.growth == 0) {
      WRENLOW_TRY(RolloutIdentity identity, file_identity(rollout));
      WRENLOW_TRY(std::uint64_t size, rollout.size());
      pending.headers.push_back(HeaderPatch{row.id, path, identity, size, as_bytes(line), as_bytes(patched.bytes)});
      continue;
    }
    if (history) {
      WRENLOW_TRY(OffsetSnapshot snapshot, snapshot_thread_offsets(db, row.id));
      pending.offsets.push_back(std::move(snapshot));
    }
    const fs::path copy = folder.path / path_from_utf8(std::to_string(pending.files.size()) + ".jsonl");
    WRENLOW_TRY(platform::FileSnapshot before,
                prepare_replacement(rollout, path, from, to, copy, folder, replacements));
    prepared.push_back(before);
    pending.temporary_backups = folder.path;
    pending.files.emplace_back(row.id, path, copy, static_cast<std::int64_t>(patched.growth));
  }
  if (pending.files.empty() && pending.headers.empty()) return {};

  std::vector<platform::FileIdentity> replaced;
  for (const auto& snapshot : prepared) replaced.push_back(snapshot.identity);
  WRENLOW_TRY_STATUS(check_nobody_holds(replaced));
  // Every new content was handed to the disk as it was written; waiting for them now costs
  // little more than waiting for the last. The copies' names are durable before the journal
  // names them, and the journal before the first rollout changes.
  WRENLOW_TRY_STATUS(replacements.flush_written());
  WRENLOW_TRY_STATUS(folder.flush());
  WRENLOW_TRY_STATUS(write_thread_journal(journal_path, pending));
  auto applied = apply_thread_switch(pending.files, pending.headers, from, to, history, canonical_home, db, transaction,
                                     replacements, prepared);
  if (applied.ok()) return {};
  // The undo opens its own connection and needs the write lock this one still holds.
  db.rollback();
  db.close();
  replacements.remove_temporaries();
  auto undone = recover_thread_provider(codex_home, false, options.busy_timeout_ms);
  if (!undone.ok()) return undone;
  return applied;
}

}  // namespace wrenlow::codex_home
