#include "unit/codex_home/threads/thread_home.h"

#include "platform/file_identity.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include "base/path_text.h"

namespace wrenlow::testing {
namespace fs = std::filesystem;

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void append_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

void sql(const fs::path& db, const std::string& statements) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(wrenlow::path_to_utf8(db).c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(raw, statements.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in: " << statements;
  sqlite3_free(message);
  sqlite3_close(raw);
}

std::vector<std::vector<std::string>> query(const fs::path& db, const std::string& select) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(wrenlow::path_to_utf8(db).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db;
    sqlite3_close(raw);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(raw, select.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(raw);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  return rows;
}

FileId file_id(const fs::path& path) {
  auto identity = platform::file_identity(path);
  EXPECT_TRUE(identity.ok()) << path;
  if (!identity.ok()) return {};
  return {identity->device, identity->inode};
}

std::vector<std::string> leftovers(const fs::path& home) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), home).generic_string();
    if (path_to_utf8(it->path().filename()).starts_with("wrenlow-tmp-") ||
        relative.starts_with("backups-llm/threads-")) {
      found.push_back(relative);
    }
  }
  return found;
}

codex_home::Pending read_journal(const fs::path& home) {
  auto pending = codex_home::pending_from_json(read_file(home / codex_home::kThreadJournalName));
  EXPECT_TRUE(pending.ok()) << pending.error();
  return pending.ok() ? *pending : codex_home::Pending{};
}

std::string rollout_header(const std::string& id, const std::string& provider) {
  return R"({"timestamp":"2026-01-01T00:00:00.000Z","ordinal":0,"type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":"/work","originator":"codex_exec","cli_version":"0.169.0","model_provider":")" + provider +
         R"(","base_instructions":{"text":"be brief"}}})" + "\n";
}

ThreadHome::ThreadHome(const fs::path& home_path, bool with_history) : home(home_path), history(with_history) {
  fs::create_directories(home / "sessions");
  sql(state_db(),
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL,"
      " created_at INTEGER NOT NULL DEFAULT 0, model_provider TEXT NOT NULL,"
      " title TEXT NOT NULL DEFAULT '');");
  if (with_history) {
    sql(history_db(),
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE thread_turns (thread_id TEXT NOT NULL, turn_id TEXT NOT NULL,"
        " rollout_ordinal INTEGER NOT NULL, rollout_byte_offset INTEGER,"
        " rollout_end_byte_offset INTEGER, PRIMARY KEY (thread_id, turn_id));"
        "CREATE TABLE thread_history_projection_state (thread_id TEXT PRIMARY KEY,"
        " next_rollout_byte_offset INTEGER, next_rollout_ordinal INTEGER NOT NULL DEFAULT 0);");
  }
}

fs::path ThreadHome::add_thread(const std::string& id, const std::string& provider, const std::string& body) {
  const fs::path path = home / "sessions/2026/01/01" / ("rollout-2026-01-01T00-00-00-" + id + ".jsonl");
  const std::string header = rollout_header(id, provider);
  write_file(path, header + body);
  sql(state_db(), "INSERT INTO threads (id, rollout_path, model_provider) VALUES ('" + id + "', '" +
                      path_to_utf8(path) + "', '" + provider + "');");
  if (history) {
    const auto start = std::to_string(header.size());
    const auto end = std::to_string(header.size() + body.size());
    sql(history_db(), "INSERT INTO thread_turns VALUES ('" + id +
                          "', 't0', 0, 0, NULL);"
                          "INSERT INTO thread_turns VALUES ('" +
                          id + "', 't1', 1, " + start + ", " + end +
                          ");"
                          "INSERT INTO thread_history_projection_state VALUES ('" +
                          id + "', " + end + ", 2);");
  }
  rollouts[id] = path;
  return path;
}

ThreadHome::Snapshot ThreadHome::snapshot() const {
  Snapshot s;
  for (const auto& row : query(state_db(), "SELECT id, model_provider FROM threads")) {
    s.providers[row[0]] = row[1];
  }
  std::error_code ec;
  if (fs::exists(history_db(), ec)) {
    s.turns = query(history_db(),
                    "SELECT thread_id, turn_id, rollout_byte_offset, rollout_end_byte_offset FROM "
                    "thread_turns ORDER BY thread_id, turn_id");
    s.projections = query(history_db(),
                          "SELECT thread_id, next_rollout_byte_offset FROM "
                          "thread_history_projection_state ORDER BY thread_id");
  }
  for (const auto& [id, path] : rollouts) {
    s.rollouts[path_to_utf8(path)] = read_file(path);
    const auto status = fs::status(path, ec);
    if (!ec && fs::exists(status)) s.modes[id] = static_cast<unsigned>(status.permissions());
  }
  return s;
}

}  // namespace wrenlow::testing
