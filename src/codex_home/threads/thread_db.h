// Codex's thread databases: the state database `state_5.sqlite` (one row per thread) and the
// optional thread-history database `thread_history_1.sqlite` (byte offsets into each rollout).
// Only the versions understood here are ever opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/threads/thread_journal.h"
#include "sqlite/sqlite_db.h"

namespace wrenlow::codex_home {

inline constexpr std::string_view kThreadDbVersionKept = "当前 ChatGPT 会话数据库版本暂不支持迁移，原始数据已保留";
inline constexpr std::string_view kThreadDbVersionNotSwitched = "当前 ChatGPT 会话数据库版本暂不支持迁移，账号未切换";
inline constexpr std::string_view kThreadDbSchemaUnsupported =
    "当前 ChatGPT 会话数据库结构暂不支持迁移，原始数据已保留";

inline constexpr std::string_view kStateDbName = CodexHomeLayout::kStateDb;
inline constexpr std::string_view kHistoryDbName = CodexHomeLayout::kHistoryDb;
inline constexpr std::string_view kStateDbPrefix = "state_";
inline constexpr std::string_view kHistoryDbPrefix = "thread_history_";
inline constexpr std::uint32_t kStateDbVersion = 5;
inline constexpr std::uint32_t kHistoryDbVersion = 1;

// The version in a name "<prefix><version>.sqlite", or none when the name carries no version.
std::optional<std::uint32_t> versioned_db_version(std::string_view name, std::string_view prefix);

// Refuses a folder that holds a database of this prefix newer than `max_version`.
Status<> find_versioned_db(const std::filesystem::path& folder, std::string_view prefix, std::uint32_t max_version);

// Whether the file information of `path` can be read (links followed): how this code asks
// whether a database, a rollout or the journal is there.
bool path_present(const std::filesystem::path& path);

// The open state database of the home, or none when the home has no thread databases at all.
Result<std::optional<SqliteDb>> find_state_db(const std::filesystem::path& codex_home, int busy_timeout_ms = 5000);

Status<> attach_history_db(SqliteDb& db, const std::filesystem::path& history_path);

// Prepares (never runs) the statements that name every table and column used here.
Status<> probe_thread_schema(const SqliteDb& db, bool history_attached);

Result<std::string> thread_provider_of(const SqliteDb& db, std::string_view thread_id);

Result<OffsetSnapshot> snapshot_thread_offsets(const SqliteDb& db, std::string_view thread_id);

// The state database with the history database attached when the home has one, both probed:
// what a migration and its undo start from. None when the home has no thread databases.
struct ThreadDatabases {
  SqliteDb db;
  bool history_attached = false;
};
Result<std::optional<ThreadDatabases>> open_thread_databases(const std::filesystem::path& codex_home,
                                                             int busy_timeout_ms);

// Moves every positive offset of the thread by `delta` bytes; 0, negative and NULL stay.
Status<> shift_thread_offsets(SqliteDb& db, std::string_view thread_id, std::int64_t delta);

}  // namespace wrenlow::codex_home
