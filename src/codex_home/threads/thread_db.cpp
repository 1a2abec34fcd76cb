#include "codex_home/threads/thread_db.h"

#include <charconv>
#include <system_error>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSqliteSuffix = ".sqlite";

// Calls `visit(name)` for every entry of `folder` whose name is valid UTF-8; stops early when
// `visit` returns false. Listing failures, at the start or while iterating, are the system's.
template <class Visit>
Status<> list_names(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (is_valid_utf8(name) && !visit(name)) return {};
  }
  if (ec) return err(os_error_text(ec));
  return {};
}

bool has_db_shape(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && name.ends_with(kSqliteSuffix) &&
         name.size() >= prefix.size() + kSqliteSuffix.size();
}

}  // namespace

std::optional<std::uint32_t> versioned_db_version(std::string_view name, std::string_view prefix) {
  if (!has_db_shape(name, prefix)) return std::nullopt;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kSqliteSuffix.size());
  if (middle.starts_with('+')) middle.remove_prefix(1);
  if (middle.empty()) return std::nullopt;
  for (char c : middle) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t version = 0;
  const auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), version);
  if (ec != std::errc() || end != middle.data() + middle.size()) return std::nullopt;
  return version;
}

Status<> find_versioned_db(const fs::path& folder, std::string_view prefix, std::uint32_t max_version) {
  bool newer = false;
  WRENLOW_TRY_STATUS(list_names(folder, [&](const std::string& name) {
    const auto version = versioned_db_version(name, prefix);
    newer = version && *version > max_version;
    return !newer;
  }));
  if (newer) return err(std::string(kThreadDbVersionKept));
  return {};
}

bool path_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

Result<std::optional<SqliteDb>> find_state_db(const fs::path& codex_home, int busy_timeout_ms) {
  WRENLOW_TRY_STATUS(find_versioned_db(codex_home, kStateDbPrefix, kStateDbVersion));
  const fs::path state_path = codex_home / path_from_utf8(kStateDbName);
  if (path_present(state_path)) {
    WRENLOW_TRY(SqliteDb db, SqliteDb::open_existing(state_path, busy_timeout_ms));
    return std::optional<SqliteDb>(std::move(db));
  }
  bool other_version = false;
  WRENLOW_TRY_STATUS(list_names(codex_home, [&](const std::string& name) {
    other_version = has_db_shape(name, kStateDbPrefix);
    return !other_version;
  }));
  if (other_version) return err(std::string(kThreadDbVersionNotSwitched));
  return std::optional<SqliteDb>();
}

Result<std::optional<ThreadDatabases>> open_thread_databases(const fs::path& codex_home, int busy_timeout_ms) {
  WRENLOW_TRY(std::optional<SqliteDb> found, find_state_db(codex_home, busy_timeout_ms));
  if (!found) return std::optional<ThreadDatabases>();
  ThreadDatabases dbs{std::move(*found), false};
  WRENLOW_TRY_STATUS(find_versioned_db(codex_home, kHistoryDbPrefix, kHistoryDbVersion));
  const fs::path history_path = codex_home / path_from_utf8(kHistoryDbName);
  dbs.history_attached = path_present(history_path);
  // Attached before any transaction begins, so that BEGIN IMMEDIATE takes the write lock of
  // both databases at once.
  if (dbs.history_attached) WRENLOW_TRY_STATUS(attach_history_db(dbs.db, history_path));
  WRENLOW_TRY_STATUS(probe_thread_schema(dbs.db, dbs.history_attached));
  return std::optional<ThreadDatabases>(std::move(dbs));
}

Status<> attach_history_db(SqliteDb& db, const fs::path& history_path) {
  const std::string text = utf8_lossy(path_to_utf8(history_path));
  return db.execute("ATTACH DATABASE ?1 AS history", {std::string_view(text)});
}

Status<> probe_thread_schema(const SqliteDb& db, bool history_attached) {
  static constexpr std::string_view kThreads = "SELECT id, rollout_path, model_provider FROM threads LIMIT 0";
  static constexpr std::string_view kHistory[] = {
      "SELECT rowid, thread_id, rollout_byte_offset, rollout_end_byte_offset FROM "
      "history.thread_turns LIMIT 0",
      "SELECT rowid, thread_id, next_rollout_byte_offset FROM "
      "history.thread_history_projection_state LIMIT 0",
  };
  // Whatever SQLite says about a missing table or column, the user learns only that this
  // layout is not one we can migrate.
  if (!db.prepare(kThreads).ok()) return err(std::string(kThreadDbSchemaUnsupported));
  if (history_attached) {
    for (std::string_view sql : kHistory) {
      if (!db.prepare(sql).ok()) return err(std::string(kThreadDbSchemaUnsupported));
    }
  }
  return {};
}

Result<std::string> thread_provider_of(const SqliteDb& db, std::string_view thread_id) {
  WRENLOW_TRY(SqliteStatement stmt, db.prepare("SELECT model_provider FROM threads WHERE id=?1"));
  WRENLOW_TRY_STATUS(stmt.bind({thread_id}));
  WRENLOW_TRY(bool row, stmt.step());
  if (!row) return err(std::string(kNoRowsText));
  return stmt.column_text(0);
}

Result<OffsetSnapshot> snapshot_thread_offsets(const SqliteDb& db, std::string_view thread_id) {
  OffsetSnapshot snapshot;
  snapshot.id = std::string(thread_id);
  {
    WRENLOW_TRY(SqliteStatement stmt, db.prepare("SELECT rowid, rollout_byte_offset, rollout_end_byte_offset FROM "
                                                 "history.thread_turns WHERE thread_id=?1"));
    WRENLOW_TRY_STATUS(stmt.bind({thread_id}));
    while (true) {
      WRENLOW_TRY(bool row, stmt.step());
      if (!row) break;
      WRENLOW_TRY(std::int64_t rowid, stmt.column_int64(0));
      WRENLOW_TRY(auto start, stmt.column_optional_int64(1));
      WRENLOW_TRY(auto end, stmt.column_optional_int64(2));
      snapshot.turns.emplace_back(rowid, start, end);
    }
  }
  WRENLOW_TRY(SqliteStatement stmt, db.prepare("SELECT rowid, next_rollout_byte_offset FROM "
                                               "history.thread_history_projection_state WHERE thread_id=?1"));
  WRENLOW_TRY_STATUS(stmt.bind({thread_id}));
  while (true) {
    WRENLOW_TRY(bool row, stmt.step());
    if (!row) break;
    WRENLOW_TRY(std::int64_t rowid, stmt.column_int64(0));
    WRENLOW_TRY(auto next, stmt.column_optional_int64(1));
    snapshot.projections.emplace_back(rowid, next);
  }
  return snapshot;
}

Status<> shift_thread_offsets(SqliteDb& db, std::string_view thread_id, std::int64_t delta) {
  // A thread without history rows is fine: no row count is checked.
  WRENLOW_TRY_STATUS(db.write("thread_db.shift_turns",
                              "UPDATE history.thread_turns SET rollout_byte_offset=CASE WHEN "
                              "rollout_byte_offset>0 THEN rollout_byte_offset+?1 ELSE "
                              "rollout_byte_offset END, rollout_end_byte_offset=CASE WHEN "
                              "rollout_end_byte_offset>0 THEN rollout_end_byte_offset+?1 ELSE "
                              "rollout_end_byte_offset END WHERE thread_id=?2",
                              {delta, thread_id}));
  WRENLOW_TRY_STATUS(db.write("thread_db.shift_projections",
                              "UPDATE history.thread_history_projection_state SET "
                              "next_rollout_byte_offset=CASE WHEN next_rollout_byte_offset>0 THEN "
                              "next_rollout_byte_offset+?1 ELSE next_rollout_byte_offset END WHERE "
                              "thread_id=?2",
                              {delta, thread_id}));
  return {};
}

}  // namespace wrenlow::codex_home
