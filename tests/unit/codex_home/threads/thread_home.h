// Small hand-made Codex homes for the thread-history tests: the state and history databases with
// the tables and columns Codex uses (in WAL mode, as Codex keeps them) and rollouts under sessions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "codex_home/threads/thread_journal.h"
#include "support/temp_folder.h"

namespace wrenlow::testing {

bool present(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
void append_file(const std::filesystem::path& path, const std::string& bytes);

// Runs SQL on a database file, creating it when absent; fails the test on error.
void sql(const std::filesystem::path& db, const std::string& statements);
// Every row of a query, columns as text ("NULL" for NULL).
std::vector<std::vector<std::string>> query(const std::filesystem::path& db, const std::string& select);

// Which file a path names now (device, inode).
using FileId = std::pair<std::uint64_t, std::uint64_t>;
FileId file_id(const std::filesystem::path& path);

// Everything killed writes may leave in a home: temporary files anywhere in it and thread-copy
// folders in backups-llm, as paths relative to the home.
std::vector<std::string> leftovers(const std::filesystem::path& home);

// The thread journal of `home`, read as a record (a failed read fails the test).
codex_home::Pending read_journal(const std::filesystem::path& home);

// A rollout's first line as Codex writes it.
std::string rollout_header(const std::string& id, const std::string& provider);

struct ThreadHome {
  explicit ThreadHome(const std::filesystem::path& home, bool with_history = true);

  // Adds a thread row and its rollout (header + `body`), with one turn and one projection row
  // whose offsets point into the body; returns the rollout path.
  std::filesystem::path add_thread(const std::string& id, const std::string& provider,
                                   const std::string& body = "{\"type\":\"turn\"}\n");

  std::filesystem::path state_db() const { return home / "state_5.sqlite"; }
  std::filesystem::path history_db() const { return home / "thread_history_1.sqlite"; }

  // Everything a migration may change, for before/after comparisons.
  struct Snapshot {
    std::map<std::string, std::string> providers;  // thread id -> model_provider
    std::vector<std::vector<std::string>> turns, projections;
    std::map<std::string, std::string> rollouts;  // path -> bytes
    std::map<std::string, unsigned> modes;        // thread id -> its rollout's permission bits
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() const;

  std::filesystem::path home;
  bool history;
  std::map<std::string, std::filesystem::path> rollouts;
};

}  // namespace wrenlow::testing
