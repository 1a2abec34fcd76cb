// Time of a thread migration against the least any provider move must do: one UPDATE of the
// same rows and one copy of the same rollout bytes, once left to the page cache (unflushed) and
// once with each copy flushed to disk (the durable floor: what any move that survives a power cut
// must at least wait for).
//
//   threads_migration_bench [--threads N] [--megabytes M] [--folder DIR]
//
// Defaults: 10,000 threads sharing 100 MB of rollouts (the full case is --megabytes 1024).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codex_home/threads/thread_migration.h"
#include "codex_home/threads/thread_recovery.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const std::string& sql) {
  check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

std::string header(const std::string& id) {
  return R"({"timestamp":"2026-01-01T00:00:00.000Z","ordinal":0,"type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":"/work","originator":"codex_exec","cli_version":"0.169.0","model_provider":"own","base_instructions":{"text":"be brief"}}})" +
         "\n";
}

struct Home {
  fs::path path;
  std::vector<fs::path> rollouts;
};

// A Codex home with `threads` threads of provider "own" whose rollouts add up to `bytes`.
Home make_home(const fs::path& path, std::size_t threads, std::uint64_t bytes) {
  Home home{path, {}};
  fs::create_directories(path / "sessions/2026/01/01");
  sqlite3* state = nullptr;
  check(sqlite3_open((path / "state_5.sqlite").c_str(), &state), state, "open state");
  exec(state,
       "PRAGMA journal_mode=WAL; CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT "
       "NULL, model_provider TEXT NOT NULL); CREATE INDEX idx_threads_provider ON "
       "threads(model_provider);");
  exec(state, "ATTACH DATABASE '" + (path / "thread_history_1.sqlite").string() + "' AS history");
  exec(state,
       "PRAGMA history.journal_mode=WAL;"
       "CREATE TABLE history.thread_turns (thread_id TEXT NOT NULL, turn_id TEXT NOT NULL,"
       " rollout_byte_offset INTEGER, rollout_end_byte_offset INTEGER, PRIMARY KEY (thread_id, turn_id));"
       "CREATE TABLE history.thread_history_projection_state (thread_id TEXT PRIMARY KEY,"
       " next_rollout_byte_offset INTEGER NOT NULL);");
  exec(state, "BEGIN");
  sqlite3_stmt* thread_row = nullptr;
  sqlite3_stmt* turn_row = nullptr;
  sqlite3_stmt* projection_row = nullptr;
  sqlite3_prepare_v2(state, "INSERT INTO threads VALUES (?1, ?2, 'own')", -1, &thread_row, nullptr);
  sqlite3_prepare_v2(state, "INSERT INTO history.thread_turns VALUES (?1, ?2, ?3, ?4)", -1, &turn_row, nullptr);
  sqlite3_prepare_v2(state, "INSERT INTO history.thread_history_projection_state VALUES (?1, ?2)", -1, &projection_row,
                     nullptr);
  const std::uint64_t per_thread = bytes / threads;
  std::mt19937 random(7);
  for (std::size_t i = 0; i < threads; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "0190%04zx-0000-7000-8000-%012zx", i % 0x10000, i);
    const fs::path rollout =
        path / "sessions/2026/01/01" / ("rollout-2026-01-01T00-00-00-" + std::string(id) + ".jsonl");
    std::string content = header(id);
    const std::uint64_t start = content.size();
    std::string line = "{\"type\":\"response_item\",\"payload\":\"";
    while (content.size() + line.size() + 3 < per_thread) {
      line.push_back(static_cast<char>('a' + random() % 26));
      if (line.size() > 200) {
        content += line + "\"}\n";
        line = "{\"type\":\"response_item\",\"payload\":\"";
      }
    }
    std::ofstream(rollout, std::ios::binary) << content;
    home.rollouts.push_back(rollout);
    sqlite3_bind_text(thread_row, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(thread_row, 2, rollout.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(thread_row), state, "thread row");
    sqlite3_reset(thread_row);
    for (int turn = 0; turn < 2; ++turn) {
      sqlite3_bind_text(turn_row, 1, id, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(turn_row, 2, turn ? "t1" : "t0", -1, SQLITE_STATIC);
      sqlite3_bind_int64(turn_row, 3, static_cast<sqlite3_int64>(turn ? start : 0));
      sqlite3_bind_int64(turn_row, 4, static_cast<sqlite3_int64>(content.size()));
      check(sqlite3_step(turn_row), state, "turn row");
      sqlite3_reset(turn_row);
    }
    sqlite3_bind_text(projection_row, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(projection_row, 2, static_cast<sqlite3_int64>(content.size()));
    check(sqlite3_step(projection_row), state, "projection row");
    sqlite3_reset(projection_row);
  }
  sqlite3_finalize(thread_row);
  sqlite3_finalize(turn_row);
  sqlite3_finalize(projection_row);
  exec(state, "COMMIT");
  sqlite3_close(state);
  return home;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The same rows updated in one transaction, the same bytes copied once; with `durable`, every
// copy is flushed to disk and so is the folder that names them.
double bare_update_and_copy(const Home& home, bool durable) {
  const auto start = Clock::now();
  sqlite3* db = nullptr;
  check(sqlite3_open((home.path / "state_5.sqlite").c_str(), &db), db, "open");
  exec(db, "BEGIN IMMEDIATE; UPDATE threads SET model_provider='gateway' WHERE model_provider='own'; COMMIT;");
  sqlite3_close(db);
  const fs::path copies = home.path / "copies";
  fs::create_directories(copies);
  std::size_t n = 0;
  for (const auto& rollout : home.rollouts) {
    const fs::path copy = copies / (std::to_string(n++) + ".jsonl");
    fs::copy_file(rollout, copy);
    if (!durable) continue;
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      std::perror("fsync");
      std::exit(1);
    }
    ::close(fd);
  }
  if (durable) {
    const int fd = ::open(copies.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      std::perror("fsync folder");
      std::exit(1);
    }
    ::close(fd);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t threads = 10000;
  std::uint64_t megabytes = 100;
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--threads")
      threads = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--megabytes")
      megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--folder")
      folder = argv[i + 1];
  }
  if (threads == 0) return 2;
  const fs::path root = folder / ("wrenlow-threads-bench-" + std::to_string(std::random_device{}()));
  const std::uint64_t bytes = megabytes * 1024 * 1024;
  std::printf("%zu threads, %llu MB of rollouts, under %s\n", threads, static_cast<unsigned long long>(megabytes),
              root.c_str());

  const Home migrated = make_home(root / "migrated", threads, bytes);
  const Home unflushed = make_home(root / "unflushed", threads, bytes);
  const Home durable = make_home(root / "durable", threads, bytes);
  // What building the homes left dirty is written out now, so that no measurement pays for it.
  ::sync();

  auto start = Clock::now();
  auto status = wrenlow::codex_home::migrate_thread_provider(migrated.path, "own", "gateway", "bench");
  const double migrate_s = seconds_since(start);
  if (!status.ok()) {
    std::fprintf(stderr, "migration failed: %s\n", status.error().c_str());
    return 1;
  }
  start = Clock::now();
  status = wrenlow::codex_home::recover_thread_provider(migrated.path, true);
  const double finish_s = seconds_since(start);
  if (!status.ok()) {
    std::fprintf(stderr, "finishing failed: %s\n", status.error().c_str());
    return 1;
  }
  ::sync();
  const double durable_s = bare_update_and_copy(durable, true);
  ::sync();
  const double unflushed_s = bare_update_and_copy(unflushed, false);

  std::printf("migration:                           %8.3f s\n", migrate_s);
  std::printf("finish (journal + copies):           %8.3f s\n", finish_s);
  std::printf("durable floor (copies flushed):      %8.3f s\n", durable_s);
  std::printf("unflushed baseline:                  %8.3f s\n", unflushed_s);
  std::printf("migration / durable floor:           %8.2f\n", migrate_s / durable_s);
  std::printf("migration / unflushed baseline:      %8.2f\n", migrate_s / unflushed_s);
  std::printf("durable floor / unflushed baseline:  %8.2f\n", durable_s / unflushed_s);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
