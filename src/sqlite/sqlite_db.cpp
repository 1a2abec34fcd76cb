#include "sqlite/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

#include "base/fault_points.h"
#include "base/path_text.h"

namespace wrenlow {
namespace {

std::string message_of(sqlite3* db) {
  const char* text = db ? sqlite3_errmsg(db) : nullptr;
  return text ? std::string(text) : std::string(sqlite3_errstr(SQLITE_NOMEM));
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

}  // namespace

SqlValue sql_optional(const std::optional<std::int64_t>& value) {
  if (value) return *value;
  return std::monostate{};
}

// ---- statement ---------------------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status<> SqliteStatement::bind(std::initializer_list<SqlValue> values) {
  int index = 1;
  for (const SqlValue& v : values) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else {
      const auto text = std::get<std::string_view>(v);
      rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return err(message_of(db_));
    ++index;
  }
  return {};
}

Result<bool> SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(message_of(db_));
}

std::string SqliteStatement::invalid_type(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt_, index)) +
         " at index: " + std::to_string(index) + ", name: " + (name ? name : "");
}

Result<std::string> SqliteStatement::column_text(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return err(invalid_type(index));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (!data) return err(message_of(db_));
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::int64_t> SqliteStatement::column_int64(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return err(invalid_type(index));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<std::int64_t>> SqliteStatement::column_optional_int64(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return err(invalid_type(index));
  return std::optional<std::int64_t>{sqlite3_column_int64(stmt_, index)};
}

// ---- connection --------------------------------------------------------------------------

Result<SqliteDb> SqliteDb::open_existing(const std::filesystem::path& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_CREATE: a missing database must stay missing. No URI parsing either, so
  // the file name is only ever a file name.
  const int rc = sqlite3_open_v2(path_to_utf8(path).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) return err(message_of(raw));
  if (sqlite3_busy_timeout(raw, busy_timeout_ms) != SQLITE_OK) return err(message_of(raw));
  return db;
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteDb::~SqliteDb() { close(); }

void SqliteDb::close() noexcept {
  // Closing with a transaction open rolls it back, which is what every caller wants.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<SqliteStatement> SqliteDb::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return err(message_of(db_));
  }
  return SqliteStatement(db_, stmt);
}

Status<> SqliteDb::execute(std::string_view sql, std::initializer_list<SqlValue> params) {
  WRENLOW_TRY(SqliteStatement stmt, prepare(sql));
  WRENLOW_TRY_STATUS(stmt.bind(params));
  while (true) {
    WRENLOW_TRY(bool row, stmt.step());
    if (!row) break;
  }
  return {};
}

Result<std::int64_t> SqliteDb::write(std::string_view write_point, std::string_view sql,
                                     std::initializer_list<SqlValue> params) {
  WRENLOW_TRY(SqliteStatement stmt, prepare(sql));
  WRENLOW_TRY_STATUS(stmt.bind(params));
  WRENLOW_TRY_STATUS(fault_point(write_point));
  while (true) {
    WRENLOW_TRY(bool row, stmt.step());
    if (!row) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Status<> SqliteDb::begin_immediate() { return execute("BEGIN IMMEDIATE"); }

Status<> SqliteDb::commit() {
  WRENLOW_TRY_STATUS(fault_point("sqlite.commit"));
  return execute("COMMIT");
}

void SqliteDb::rollback() noexcept {
  if (db_ && !sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

bool SqliteDb::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// ---- transaction -------------------------------------------------------------------------

Result<SqliteTransaction> SqliteTransaction::begin(SqliteDb& db) {
  WRENLOW_TRY_STATUS(db.begin_immediate());
  return SqliteTransaction(db);
}

SqliteTransaction::~SqliteTransaction() {
  if (db_) db_->rollback();
}

Status<> SqliteTransaction::commit() {
  SqliteDb* db = std::exchange(db_, nullptr);
  auto status = db->commit();
  // A failed COMMIT may leave the transaction open (busy, I/O error); give it up so that no
  // half of the change survives on this connection.
  if (!status.ok()) db->rollback();
  return status;
}

}  // namespace wrenlow
