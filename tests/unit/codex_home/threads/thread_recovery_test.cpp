#include "codex_home/threads/thread_recovery.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fault_points.h"
#include "base/path_text.h"
#include "codex_home/threads/rollout_file.h"
#include "codex_home/threads/thread_db.h"
#include "codex_home/threads/thread_migration.h"
#include "unit/codex_home/threads/thread_home.h"

namespace wrenlow::codex_home {
namespace {
namespace fs = std::filesystem;
using testing::append_file;
using testing::present;
using testing::query;
using testing::read_file;
using testing::read_journal;
using testing::sql;
using testing::TempFolder;
using testing::ThreadHome;
using testing::write_file;

void write_journal(const fs::path& home, const Pending& pending) {
  ASSERT_TRUE(write_thread_journal(home / kThreadJournalName, pending).ok());
}

// A home migrated from "own" to "gateway": thread a replaced whole (it grows), thread b patched
// in place (its old value is followed by spaces), thread c of "gateway" from the start.
struct MigratedHome {
  explicit MigratedHome(bool history = true) : h(dir.path() / "home", history) {
    h.add_thread("a", "own", "{\"turn\":1}\n");
    h.add_thread("b", "own");
    write_file(h.rollouts.at("b"),
               "{\"type\":\"session_meta\",\"payload\":{\"id\":\"b\",\"model_provider\":\"own\"     }}\n"
               "{\"type\":\"turn\"}\n");
    h.add_thread("c", "gateway");
    before = h.snapshot();
    EXPECT_TRUE(migrate_thread_provider(h.home, "own", "gateway", "s").ok());
    after = h.snapshot();
    journal = read_journal(h.home);
    EXPECT_EQ(journal.files.size(), 1u);
    EXPECT_EQ(journal.headers.size(), 1u);
  }
  TempFolder dir;
  ThreadHome h;
  ThreadHome::Snapshot before, after;
  Pending journal;
};

TEST(ThreadRecoveryTest, NoJournalIsDoneWithoutOpeningAnything) {
  for (bool committed : {false, true}) {
    TempFolder home;
    write_file(home.path() / "state_9.sqlite", "");
    EXPECT_TRUE(recover_thread_provider(home.path(), committed).ok());
  }
}

TEST(ThreadRecoveryTest, CommittedRemovesOnlyTheJournalAndThreadCopyFolders) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& home, const fs::path& root)> folder;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"copy folder", [](const fs::path& h, const fs::path&) { return h / "backups-llm/threads-s-1"; }, true},
      {"other name in backups-llm", [](const fs::path& h, const fs::path&) { return h / "backups-llm/config-s"; },
       false},
      {"threads- folder elsewhere in the home", [](const fs::path& h, const fs::path&) { return h / "threads-s-1"; },
       false},
      {"threads- folder outside the home",
       [](const fs::path&, const fs::path& r) { return r / "backups-llm/threads-s-1"; }, false},
      {"linked backups-llm leading outside",
       [](const fs::path& h, const fs::path& r) {
         fs::create_directories(r / "outside/threads-s-1");
         fs::create_symlink(r / "outside", h / "backups-llm");
         return h / "backups-llm/threads-s-1";
       },
       false},
  };
  for (const auto& c : cases) {
    TempFolder root;
    const fs::path home = root.path() / "home";
    fs::create_directories(home);
    const fs::path folder = c.folder(home, root.path());
    fs::create_directories(folder);
    write_file(folder / "0.jsonl", "copy\n");
    Pending pending{"own", "gateway", {}, {}, {}, folder};
    write_journal(home, pending);
    ASSERT_TRUE(recover_thread_provider(home, true).ok()) << c.name;
    EXPECT_FALSE(present(home / kThreadJournalName)) << c.name;
    EXPECT_EQ(present(folder / "0.jsonl"), !c.removed) << c.name;
  }
}

TEST(ThreadRecoveryTest, UndoPutsEveryRowLineRolloutAndOffsetBack) {
  MigratedHome m;
  ASSERT_NE(m.after, m.before);
  ASSERT_TRUE(recover_thread_provider(m.h.home, false).ok());
  EXPECT_EQ(m.h.snapshot(), m.before);
  EXPECT_FALSE(present(m.h.home / kThreadJournalName));
  EXPECT_FALSE(present(*m.journal.temporary_backups));
}

TEST(ThreadRecoveryTest, UndoAcceptsATornInPlaceRewriteAndLaterTurns) {
  MigratedHome m;
  const auto b = m.h.rollouts.at("b");
  const HeaderPatch& patch = m.journal.headers[0];
  // Half of the new first line written over the old one.
  std::string torn(patch.original.begin(), patch.original.end());
  for (std::size_t i = 0; i < torn.size() / 2; ++i) torn[i] = static_cast<char>(patch.updated[i]);
  std::string rollout = read_file(b);
  rollout.replace(0, torn.size(), torn);
  write_file(b, rollout);  // same inode: written through the existing file
  append_file(b, "{\"late\":true}\n");
  ASSERT_TRUE(recover_thread_provider(m.h.home, false).ok());
  EXPECT_EQ(read_file(b), m.before.rollouts.at(path_to_utf8(b)) + "{\"late\":true}\n");
  EXPECT_EQ(m.h.snapshot().providers, m.before.providers);
}

TEST(ThreadRecoveryTest, RefusalsKeepTheJournalAndChangeNothingOrOnlyWhatWasPutBack) {
  struct Case {
    std::string name;
    std::function<void(MigratedHome&)> arrange;
    std::string want;
  };
  const auto header_path = [](MigratedHome& m) { return m.h.rollouts.at("b"); };
  // A lock a case takes is held until that case is over.
  std::optional<RolloutHandle> held;
  const std::vector<Case> cases = {
      {"header rollout truncated",
       [&](MigratedHome& m) { fs::resize_file(header_path(m), fs::file_size(header_path(m)) - 1); },
       std::string(kHeaderReplaced)},
      {"header rollout replaced by another file",
       [&](MigratedHome& m) {
         // The old file is kept aside so that its inode number cannot be handed out again.
         const auto bytes = read_file(header_path(m));
         fs::rename(header_path(m), m.dir.path() / "old-b.jsonl");
         write_file(header_path(m), bytes);
       },
       std::string(kHeaderReplaced)},
      {"header changed by another program",
       [&](MigratedHome& m) {
         auto bytes = read_file(header_path(m));
         bytes[2] = 'X';
         fs::resize_file(header_path(m), 0);
         std::ofstream(header_path(m), std::ios::binary | std::ios::in | std::ios::out) << bytes;
       },
       std::string(kHeaderChanged)},
      {"header record that is no in-place patch",
       [](MigratedHome& m) {
         m.journal.headers[0].updated.back() = 'x';
         write_journal(m.h.home, m.journal);
       },
       std::string(kHeaderRecordInvalid)},
      {"header rollout locked", [&](MigratedHome& m) { held = std::move(*open_rollout_exclusive(header_path(m))); },
       std::string(kRolloutBusy)},
      {"thread moved to a third provider",
       [](MigratedHome& m) { sql(m.h.state_db(), "UPDATE threads SET model_provider='x' WHERE id='a'"); },
       std::string(kRecoveryProviderChanged)},
      {"header thread row gone", [](MigratedHome& m) { sql(m.h.state_db(), "DELETE FROM threads WHERE id='b'"); },
       "Query returned no rows"},
      {"replaced rollout appended to by Codex",
       [](MigratedHome& m) { append_file(m.h.rollouts.at("a"), "{\"late\":1}\n"); },
       std::string(kRecoveryRolloutChanged)},
      {"saved offsets but the history database is gone", [](MigratedHome& m) { fs::remove(m.h.history_db()); },
       std::string(kRecoveryHistoryMissing)},
      {"saved turn row renumbered",
       [](MigratedHome& m) { sql(m.h.history_db(), "DELETE FROM thread_turns WHERE thread_id='a' AND turn_id='t1'"); },
       std::string(kRecoveryHistoryChanged)},
      {"state database gone", [](MigratedHome& m) { fs::remove(m.h.state_db()); }, std::string(kRecoveryNoStateDb)},
      // Paths read from the journal obey the same rule as live ones.
      {"journal names a rollout outside the sessions folders",
       [](MigratedHome& m) {
         write_file(m.dir.path() / "victim.jsonl", "keep me\n");
         std::get<1>(m.journal.files[0]) = m.dir.path() / "victim.jsonl";
         write_journal(m.h.home, m.journal);
       },
       std::string(kRolloutOutsideHome)},
      {"journal names a copy outside the copy folders",
       [](MigratedHome& m) {
         const auto copy = m.h.home / "sessions/copy.jsonl";
         fs::copy_file(std::get<2>(m.journal.files[0]), copy);
         std::get<2>(m.journal.files[0]) = copy;
         write_journal(m.h.home, m.journal);
       },
       std::string(kRolloutOutsideHome)},
      {"journal names a header rollout outside the sessions folders",
       [](MigratedHome& m) {
         const auto moved = m.dir.path() / "b.jsonl";
         fs::copy_file(m.journal.headers[0].path, moved);
         m.journal.headers[0].path = moved;
         write_journal(m.h.home, m.journal);
       },
       std::string(kRolloutOutsideHome)},
  };
  for (const auto& c : cases) {
    MigratedHome m;
    c.arrange(m);
    const auto journal_bytes = read_file(m.h.home / kThreadJournalName);
    std::error_code ec;
    const bool has_state = fs::exists(m.h.state_db(), ec);
    const auto before_undo = has_state && fs::exists(m.h.history_db(), ec) ? m.h.snapshot() : ThreadHome::Snapshot{};
    auto status = recover_thread_provider(m.h.home, false);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), c.want) << c.name;
    EXPECT_EQ(read_file(m.h.home / kThreadJournalName), journal_bytes) << c.name;
    EXPECT_TRUE(present(std::get<2>(read_journal(m.h.home).files[0])) ||
                c.name.find("copy outside") != std::string::npos)
        << c.name;
    if (has_state && fs::exists(m.h.history_db(), ec)) {
      auto now = m.h.snapshot();
      // Rows and offsets are rolled back whatever failed.
      EXPECT_EQ(now.providers, before_undo.providers) << c.name;
      EXPECT_EQ(now.turns, before_undo.turns) << c.name;
      // The header check runs before the first write, so its refusals change no file at all;
      // a later refusal may leave the in-place first line put back.
      if (c.want == kHeaderReplaced || c.want == kHeaderChanged || c.want == kHeaderRecordInvalid ||
          c.want == kRolloutBusy || c.name.find("header") != std::string::npos) {
        EXPECT_EQ(now.rollouts, before_undo.rollouts) << c.name;
      }
    }
    if (present(m.dir.path() / "victim.jsonl")) {
      EXPECT_EQ(read_file(m.dir.path() / "victim.jsonl"), "keep me\n");
    }
    held.reset();
  }
}

// Journals written before copies were kept by a second name hold separate copies (owner-only
// files of their own); the same undo puts them back.
TEST(ThreadRecoveryTest, JournalsWhoseCopiesAreSeparateFilesAreUndoneAsWell) {
  for (bool replaced : {true, false}) {
    MigratedHome m;
    const auto& [id, rollout, copy, growth] = m.journal.files[0];
    const std::string original = read_file(copy);
    fs::remove(copy);
    write_file(copy, original);
    fs::permissions(copy, fs::perms(0600));
    if (replaced) {
      fs::permissions(rollout, fs::perms(0600));
    } else {
      // Killed before the rollout was replaced: it still holds its old content, in a file of
      // its own apart from the copy.
      fs::remove(rollout);
      write_file(rollout, original);
    }
    const auto untouched = testing::file_id(rollout);
    ASSERT_TRUE(recover_thread_provider(m.h.home, false).ok()) << replaced;
    auto now = m.h.snapshot();
    EXPECT_EQ(now.rollouts, m.before.rollouts) << replaced;
    EXPECT_EQ(now.providers, m.before.providers) << replaced;
    EXPECT_EQ(now.turns, m.before.turns) << replaced;
    EXPECT_EQ(now.projections, m.before.projections) << replaced;
    if (!replaced) {
      EXPECT_EQ(testing::file_id(rollout), untouched);
    }
    EXPECT_FALSE(present(m.h.home / kThreadJournalName));
    EXPECT_EQ(testing::leftovers(m.h.home), std::vector<std::string>{});
  }
}

TEST(ThreadRecoveryTest, HistoryCreatedAfterAMigrationWithoutItIsShiftedBack) {
  MigratedHome m(false);
  ASSERT_TRUE(m.journal.offsets.empty());
  // Codex made its history database after the switch, with offsets into the grown rollout.
  const auto grown_header = testing::rollout_header("a", "gateway").size();
  sql(m.h.history_db(),
      "CREATE TABLE thread_turns (thread_id TEXT, turn_id TEXT, rollout_byte_offset INTEGER,"
      " rollout_end_byte_offset INTEGER);"
      "CREATE TABLE thread_history_projection_state (thread_id TEXT, next_rollout_byte_offset INTEGER);"
      "INSERT INTO thread_turns VALUES ('a', 't1', " +
          std::to_string(grown_header) +
          ", NULL),"
          " ('a', 't0', 0, 0);"
          "INSERT INTO thread_history_projection_state VALUES ('a', " +
          std::to_string(grown_header + 11) + ");");
  ASSERT_TRUE(recover_thread_provider(m.h.home, false).ok());
  const auto header = testing::rollout_header("a", "own").size();
  EXPECT_EQ(query(m.h.history_db(),
                  "SELECT turn_id, rollout_byte_offset, rollout_end_byte_offset FROM thread_turns "
                  "ORDER BY turn_id"),
            (std::vector<std::vector<std::string>>{{"t0", "0", "0"}, {"t1", std::to_string(header), "NULL"}}));
  EXPECT_EQ(query(m.h.history_db(), "SELECT next_rollout_byte_offset FROM thread_history_projection_state")[0][0],
            std::to_string(header + 11));
  EXPECT_EQ(m.h.snapshot().providers, m.before.providers);
}

// A journal left by a crash at each stage of a migration is undone to the state before it.
TEST(ThreadRecoveryTest, JournalsFromEachPhaseOfAMigrationAreUndone) {
  struct Case {
    std::string name;
    std::function<void(MigratedHome&)> rewind;  // turns the migrated home into the crash state
  };
  const auto put_rollout = [](MigratedHome& m, const std::string& id, bool migrated) {
    const auto path = m.h.rollouts.at(id);
    const auto& source = migrated ? m.after : m.before;
    auto file = open_rollout_exclusive(path);
    ASSERT_TRUE(file.ok());
    if (id == "b") {
      ASSERT_TRUE(rewrite_file_in_place(*file, source.rollouts.at(path_to_utf8(path))).ok());
    } else {
      file->close();
      write_file(path, source.rollouts.at(path_to_utf8(path)));
    }
  };
  const auto rows_before = [](MigratedHome& m) {
    sql(m.h.state_db(), "UPDATE threads SET model_provider='own' WHERE id IN ('a','b')");
  };
  const auto offsets_before = [](MigratedHome& m) {
    for (const auto& t : m.before.turns) {
      sql(m.h.history_db(), "UPDATE thread_turns SET rollout_byte_offset=" + t[2] + ", rollout_end_byte_offset=" +
                                t[3] + " WHERE thread_id='" + t[0] + "' AND turn_id='" + t[1] + "'");
    }
    for (const auto& p : m.before.projections) {
      sql(m.h.history_db(), "UPDATE thread_history_projection_state SET next_rollout_byte_offset=" + p[1] +
                                " WHERE thread_id='" + p[0] + "'");
    }
  };
  const std::vector<Case> cases = {
      {"journal written, nothing applied",
       [&](MigratedHome& m) {
         put_rollout(m, "a", false);
         put_rollout(m, "b", false);
         rows_before(m);
         offsets_before(m);
       }},
      {"phase 1 done, phase 2 not",
       [&](MigratedHome& m) {
         put_rollout(m, "b", false);
         rows_before(m);
         offsets_before(m);
       }},
      {"both phases written, nothing committed",
       [&](MigratedHome& m) {
         rows_before(m);
         offsets_before(m);
       }},
      // In WAL mode each database commits on its own: the state database may be committed
      // while the history database is not.
      {"commit reached the state database only", [&](MigratedHome& m) { offsets_before(m); }},
      {"commit reached the history database only", [&](MigratedHome& m) { rows_before(m); }},
      {"everything committed", [](MigratedHome&) {}},
  };
  for (const auto& c : cases) {
    MigratedHome m;
    c.rewind(m);
    ASSERT_TRUE(present(m.h.home / kThreadJournalName));
    auto status = recover_thread_provider(m.h.home, false);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error();
    EXPECT_EQ(m.h.snapshot(), m.before) << c.name;
    EXPECT_FALSE(present(m.h.home / kThreadJournalName)) << c.name;
  }
}

TEST(ThreadRecoveryTest, AnUndoStoppedBeforeTheJournalWasRemovedIsRepeated) {
  MigratedHome m;
  set_fault_hook([](std::string_view name) -> Status<> {
    if (name == "thread_journal.remove") return err("stopped");
    return {};
  });
  auto first = recover_thread_provider(m.h.home, false);
  set_fault_hook({});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(m.h.snapshot(), m.before);
  ASSERT_TRUE(present(m.h.home / kThreadJournalName));
  ASSERT_TRUE(recover_thread_provider(m.h.home, false).ok());
  EXPECT_EQ(m.h.snapshot(), m.before);
  EXPECT_FALSE(present(m.h.home / kThreadJournalName));
  EXPECT_FALSE(present(*m.journal.temporary_backups));
}

// The journal's deletion is made durable before its copies go: were a power cut to bring the
// journal back without them, the next replay could not put the rollouts back.
TEST(ThreadRecoveryTest, ACopyFolderOutlivesAJournalDeletionThatCouldNotBeFlushed) {
  MigratedHome m;
  const fs::path copies = *m.journal.temporary_backups;
  ASSERT_TRUE(present(copies));
  bool failed_flush = false;
  set_fault_hook([&](std::string_view name) -> Status<> {
    if (name == "durable_remove.flush" && !present(m.h.home / kThreadJournalName)) {
      failed_flush = true;
      return err("disk gone");
    }
    return {};
  });
  auto first = recover_thread_provider(m.h.home, false);
  set_fault_hook({});
  EXPECT_TRUE(failed_flush) << "no flush after the journal was deleted";
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "disk gone");
  EXPECT_TRUE(present(copies));
  EXPECT_EQ(m.h.snapshot(), m.before);
  // The next start finds no journal and clears the copies away.
  ASSERT_TRUE(recover_thread_provider(m.h.home, false).ok());
  EXPECT_FALSE(present(copies));
  EXPECT_EQ(m.h.snapshot(), m.before);
}

TEST(ThreadRecoveryTest, AFailureAtAnyUndoWritePointIsRepairedByTheNextUndo) {
  std::vector<std::string> points;
  {
    MigratedHome m;
    set_fault_hook([&](std::string_view name) -> Status<> {
      points.emplace_back(name);
      return {};
    });
    ASSERT_TRUE(recover_thread_provider(m.h.home, false).ok());
    set_fault_hook({});
  }
  ASSERT_GE(points.size(), 6u);
  for (std::size_t fail_at = 0; fail_at < points.size(); ++fail_at) {
    MigratedHome m;
    std::size_t seen = 0;
    set_fault_hook([&](std::string_view) -> Status<> {
      if (seen++ == fail_at) return err("injected");
      return {};
    });
    auto failed = recover_thread_provider(m.h.home, false);
    set_fault_hook({});
    ASSERT_FALSE(failed.ok()) << points[fail_at];
    // Only the flush that makes the journal's deletion durable comes after it is gone.
    EXPECT_EQ(present(m.h.home / kThreadJournalName), points[fail_at] != "durable_remove.flush") << points[fail_at];
    auto again = recover_thread_provider(m.h.home, false);
    ASSERT_TRUE(again.ok()) << points[fail_at] << ": " << again.error();
    EXPECT_EQ(m.h.snapshot(), m.before) << points[fail_at];
  }
}

}  // namespace
}  // namespace wrenlow::codex_home
