#include "codex_home/threads/thread_recovery.h"

#include <system_error>

#include "base/fault_points.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "codex_home/common/durable_remove.h"
#include "codex_home/threads/rollout_file.h"
#include "codex_home/threads/rollout_replacement.h"
#include "codex_home/threads/thread_db.h"
#include "codex_home/threads/thread_leftovers.h"
#include "io/atomic_file.h"
#include "io/whole_file.h"
#include "platform/file_snapshot.h"
#include "platform/no_follow_files.h"
#include "platform/open_files.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

namespace {

// A folder of thread copies: directly in the home's backups-llm folder and named threads-...
bool is_copy_folder(const fs::path& folder, const fs::path& backups) {
  return folder.has_parent_path() && folder.parent_path() == backups &&
         path_to_utf8(folder.filename()).starts_with(CodexHomeLayout::kThreadCopyPrefix);
}

// The journal is a file on disk like any other; a path read from it must not steer a read or a
// replace anywhere a live path could not go. Copies are only ever taken from a thread-copy folder
// of this home's backups-llm, checked after every link is resolved.
Result<fs::path> check_copy_path(const fs::path& canonical_home, const fs::path& copy) {
  WRENLOW_TRY(fs::path canonical, canonical_path(copy));
  if (!canonical.has_parent_path() ||
      !is_copy_folder(canonical.parent_path(), canonical_home / path_from_utf8(CodexHomeLayout::kBackups))) {
    return err(std::string(kRolloutOutsideHome));
  }
  return canonical;
}

Status<> put_thread_back(SqliteDb& db, std::string_view id, std::string_view from) {
  WRENLOW_TRY_STATUS(db.write("threads.restore", "UPDATE threads SET model_provider=?1 WHERE id=?2", {from, id}));
  return {};
}

Status<> restore_offsets(SqliteDb& db, const OffsetSnapshot& snapshot) {
  const std::string_view id = snapshot.id;
  for (const auto& [rowid, start, end] : snapshot.turns) {
    WRENLOW_TRY(std::int64_t changed, db.write("offsets.restore_turn",
                                               "UPDATE history.thread_turns SET rollout_byte_offset=?1, "
                                               "rollout_end_byte_offset=?2 WHERE rowid=?3 AND thread_id=?4",
                                               {sql_optional(start), sql_optional(end), rowid, id}));
    if (changed != 1) return err(std::string(kRecoveryHistoryChanged));
  }
  for (const auto& [rowid, next] : snapshot.projections) {
    WRENLOW_TRY(std::int64_t changed, db.write("offsets.restore_projection",
                                               "UPDATE history.thread_history_projection_state SET "
                                               "next_rollout_byte_offset=?1 WHERE rowid=?2 AND thread_id=?3",
                                               {sql_optional(next), rowid, id}));
    if (changed != 1) return err(std::string(kRecoveryHistoryChanged));
  }
  return {};
}

Status<> undo(const fs::path& codex_home, const Pending& pending, int busy_timeout_ms) {
  WRENLOW_TRY(std::optional<ThreadDatabases> found, open_thread_databases(codex_home, busy_timeout_ms));
  if (!found) return err(std::string(kRecoveryNoStateDb));
  SqliteDb db = std::move(found->db);
  // Whether history is attached is decided now, not by the journal: Codex may have created or
  // removed its history database since the migration.
  const bool history = found->history_attached;

  WRENLOW_TRY(SqliteTransaction transaction, SqliteTransaction::begin(db));
  WRENLOW_TRY(fs::path canonical_home, canonical_path(codex_home));

  // Every in-place header is checked before the first one is written, so a refusal changes
  // nothing at all.
  for (const HeaderPatch& patch : pending.headers) {
    { WRENLOW_TRY(RolloutHandle rollout, check_header_restore(canonical_home, pending, patch)); }
    WRENLOW_TRY(std::string provider, thread_provider_of(db, patch.id));
    if (provider != pending.from && provider != pending.to) {
      return err(std::string(kRecoveryProviderChanged));
    }
  }
  for (const HeaderPatch& patch : pending.headers) {
    WRENLOW_TRY(RolloutHandle rollout, check_header_restore(canonical_home, pending, patch));
    const std::string original(patch.original.begin(), patch.original.end());
    WRENLOW_TRY_STATUS(rewrite_file_in_place(rollout, original));
    WRENLOW_TRY_STATUS(put_thread_back(db, patch.id, pending.from));
  }
  // Replaced rollouts, all decided before the first is put back, so that one look at the process
  // table covers every one of them.
  struct PutBack {
    fs::path rollout;
    fs::path copy;
    platform::FileSnapshot current;
  };
  std::vector<PutBack> put_backs;
  for (const auto& [id, recorded_rollout, recorded_copy, growth] : pending.files) {
    WRENLOW_TRY(std::string provider, thread_provider_of(db, id));
    WRENLOW_TRY(fs::path rollout_path, check_rollout_path(canonical_home, recorded_rollout));
    WRENLOW_TRY(fs::path copy_path, check_copy_path(canonical_home, recorded_copy));
    WRENLOW_TRY(platform::FileSnapshot copy_state, platform::file_snapshot(copy_path));
    WRENLOW_TRY(platform::FileSnapshot current_state, platform::file_snapshot(rollout_path));
    // A copy that is another name of the rollout itself (the migration keeps the old content
    // by a link) means the rollout was never replaced: it is as it was, with whatever Codex
    // appended since.
    bool put_back = false;
    if (copy_state.identity != current_state.identity) {
      WRENLOW_TRY(std::string copy, io::read_file(copy_path));
      WRENLOW_TRY(std::string current, io::read_file(rollout_path));
      WRENLOW_TRY(PatchedRollout migrated, patch_rollout_header(copy, pending.from, pending.to));
      if (current != copy) {
        // What the migration wrote, or the part of it that a program still writing into the
        // old file had not reached yet: nothing in the rollout is missing from the copy.
        if (!std::string_view(migrated.bytes).starts_with(current)) {
          return err(std::string(kRecoveryRolloutChanged));
        }
        put_back = true;
      }
    }
    if (provider == pending.to) {
      WRENLOW_TRY_STATUS(put_thread_back(db, id, pending.from));
      // Only for a history database that appeared after a migration without one: its
      // offsets were written against the grown first line. This relative move is the one
      // step that a crash inside a COMMIT that reached the state database but not the
      // history database (each WAL file commits on its own) would not redo, because the row
      // already reads `from` next time.
      if (history && growth != 0 && pending.offsets.empty()) {
        WRENLOW_TRY_STATUS(shift_thread_offsets(db, id, -growth));
      }
    } else if (provider != pending.from) {
      return err(std::string(kRecoveryProviderChanged));
    }
    if (put_back) put_backs.push_back({rollout_path, copy_path, current_state});
  }
  std::vector<platform::FileIdentity> replaced;
  for (const PutBack& p : put_backs) replaced.push_back(p.current.identity);
  WRENLOW_TRY(bool held, platform::held_open_by_any_process(replaced));
  // A program holding a migrated rollout open would go on writing into it after it lost its name.
  if (held) return err(std::string(kRolloutBusy));
  RolloutReplacements replacements;
  for (std::size_t i = 0; i < put_backs.size(); ++i) {
    WRENLOW_TRY(platform::FileSnapshot now, platform::file_snapshot(put_backs[i].rollout));
    if (!same_content(put_backs[i].current, now)) return err(std::string(kRecoveryRolloutChanged));
    // The copy's own file goes back under the rollout's name in one rename: a crash leaves the
    // migrated or the original rollout, never none, and the next undo repeats this.
    WRENLOW_TRY_STATUS(replacements.link(put_backs[i].rollout, put_backs[i].copy));
    WRENLOW_TRY_STATUS(replacements.replace(i));
  }
  // Saved offsets are written back as absolute values, so an earlier COMMIT (of the migration
  // or of an undo) that reached only one of the two WAL databases is repaired by writing them
  // again; the row updates above are absolute as well.
  for (const OffsetSnapshot& snapshot : pending.offsets) {
    if (!history) return err(std::string(kRecoveryHistoryMissing));
    WRENLOW_TRY_STATUS(restore_offsets(db, snapshot));
  }
  // The rows go back only once the rollouts are durably back.
  WRENLOW_TRY_STATUS(replacements.flush_folders());
  return transaction.commit();
}

}  // namespace

Result<RolloutHandle> check_header_restore(const fs::path& canonical_home, const Pending& pending,
                                           const HeaderPatch& patch) {
  WRENLOW_TRY(fs::path path, check_rollout_path(canonical_home, patch.path));
  WRENLOW_TRY(RolloutHandle rollout, open_rollout_exclusive(path));
  WRENLOW_TRY(RolloutIdentity identity, file_identity(rollout));
  if (identity != patch.identity) return err(std::string(kHeaderReplaced));
  WRENLOW_TRY(std::uint64_t size, rollout.size());
  if (size < patch.file_len) return err(std::string(kHeaderReplaced));

  const std::string original(patch.original.begin(), patch.original.end());
  const std::string updated(patch.updated.begin(), patch.updated.end());
  WRENLOW_TRY(PatchedRollout expected, patch_rollout_header(original, pending.from, pending.to));
  if (expected.growth != 0 || expected.bytes != updated) return err(std::string(kHeaderRecordInvalid));

  WRENLOW_TRY(std::string line, read_rollout_header(rollout));
  if (line.size() != original.size()) return err(std::string(kHeaderChanged));
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A rewrite interrupted halfway leaves a mix of both versions, byte by byte.
    if (line[i] != original[i] && line[i] != updated[i]) return err(std::string(kHeaderChanged));
  }
  return rollout;
}

Status<> finish_thread_journal(const fs::path& codex_home, const Pending& pending) {
  WRENLOW_TRY_STATUS(fault_point("thread_journal.remove"));
  std::error_code ec;
  if (!fs::remove(codex_home / path_from_utf8(kThreadJournalName), ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return err(os_error_text(ec));
  }
  // The removal is durable before the copies go: a power cut must never bring back a journal
  // whose copies are gone.
  WRENLOW_TRY_STATUS(flush_folder(codex_home));
  if (pending.temporary_backups && pending.temporary_backups->has_parent_path()) {
    const fs::path& folder = *pending.temporary_backups;
    if (is_copy_folder(folder, codex_home / path_from_utf8(CodexHomeLayout::kBackups))) {
      // Compared again after links are resolved, so a linked folder never leads the removal
      // out of this home's backups-llm.
      auto real_folder = canonical_path(folder);
      auto real_home = canonical_path(codex_home);
      if (real_folder.ok() && real_home.ok() &&
          is_copy_folder(*real_folder, *real_home / path_from_utf8(CodexHomeLayout::kBackups))) {
        platform::remove_tree_no_follow(*real_folder);
      }
    }
  }
  return {};
}

Status<> recover_thread_provider(const fs::path& codex_home, bool committed, int busy_timeout_ms) {
  const fs::path journal_path = codex_home / path_from_utf8(kThreadJournalName);
  if (!path_present(journal_path)) {
    sweep_thread_leftovers(codex_home);
    return {};
  }
  WRENLOW_TRY(std::string text, io::read_file(journal_path));
  WRENLOW_TRY(Pending pending, pending_from_json(text));
  if (!committed) WRENLOW_TRY_STATUS(undo(codex_home, pending, busy_timeout_ms));
  WRENLOW_TRY_STATUS(finish_thread_journal(codex_home, pending));
  // Settled: what killed runs left beside this journal's own copies goes too.
  sweep_thread_leftovers(codex_home);
  return {};
}

}  // namespace wrenlow::codex_home
