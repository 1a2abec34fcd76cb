// A thin owner of Codex's SQLite databases. Every failure carries SQLite's own message for the
// call, because those texts reach the user inside the failure text of a switch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wrenlow {

// One bound parameter: SQL NULL, an integer or a text. Values are always bound, never spliced
// into the statement text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string_view>;

SqlValue sql_optional(const std::optional<std::int64_t>& value);

// Texts of the database layer that are not SQLite's own.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Binds ?1, ?2, ... in order.
  Status<> bind(std::initializer_list<SqlValue> values);
  // True while a row is available; false once the statement is done.
  Result<bool> step();

  // Column readers; a stored value of another type fails with
  // "Invalid column type {} at index: {}, name: {}".
  Result<std::string> column_text(int index) const;
  Result<std::int64_t> column_int64(int index) const;
  Result<std::optional<std::int64_t>> column_optional_int64(int index) const;

 private:
  friend class SqliteDb;
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string invalid_type(int index) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDb {
 public:
  // Opens an existing database for reading and writing; never creates one. Locked databases are
  // retried for `busy_timeout_ms` before a call fails.
  static Result<SqliteDb> open_existing(const std::filesystem::path& path, int busy_timeout_ms = 5000);

  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  Result<SqliteStatement> prepare(std::string_view sql) const;

  // Runs a statement that reads nothing back (ATTACH, BEGIN, ...).
  Status<> execute(std::string_view sql, std::initializer_list<SqlValue> params = {});
  // Runs a writing statement and returns how many rows it changed. `write_point` names the
  // place for fault injection, which fires before the statement runs.
  Result<std::int64_t> write(std::string_view write_point, std::string_view sql,
                             std::initializer_list<SqlValue> params);

  Status<> begin_immediate();
  // COMMIT of every attached database. In WAL mode the databases commit one after the other,
  // so a crash inside this call can leave one file committed and the other not; callers keep
  // a journal that covers both outcomes.
  Status<> commit();
  // Gives up an open transaction; harmless when none is open.
  void rollback() noexcept;
  bool in_transaction() const;

  void close() noexcept;
  bool is_open() const { return db_ != nullptr; }

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Holds an immediate transaction; gives it up on every path that does not commit.
class SqliteTransaction {
 public:
  static Result<SqliteTransaction> begin(SqliteDb& db);
  SqliteTransaction(SqliteTransaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  Status<> commit();

 private:
  explicit SqliteTransaction(SqliteDb& db) : db_(&db) {}
  SqliteDb* db_;
};

}  // namespace wrenlow
