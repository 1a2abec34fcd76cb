#include "codex_home/threads/thread_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "base/fault_points.h"
#include "base/path_text.h"
#include "codex_home/threads/rollout_file.h"
#include "codex_home/threads/thread_db.h"
#include "codex_home/threads/thread_recovery.h"
#include "platform/file_handle.h"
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

using Rows = std::vector<std::vector<std::string>>;

std::vector<fs::path> copy_folders(const fs::path& home) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home / "backups-llm", ec)) found.push_back(e.path());
  return found;
}

std::vector<std::string> names_starting_with_tmp(const fs::path& home) {
  std::vector<std::string> found;
  for (const auto& left : testing::leftovers(home)) {
    if (path_to_utf8(path_from_utf8(left).filename()).starts_with("wrenlow-tmp-")) found.push_back(left);
  }
  return found;
}

// Two threads of "own", one of "gateway".
struct TwoProviderHome {
  explicit TwoProviderHome(bool history = true) : h(dir.path() / "home", history) {
    h.add_thread("a", "own", "{\"turn\":1}\n{\"turn\":2}\n");
    h.add_thread("b", "own");
    h.add_thread("c", "gateway");
  }
  TempFolder dir;
  ThreadHome h;
};

TEST(ThreadMigrationTest, LongerProviderReplacesRolloutsWholeAndShiftsTheirOffsets) {
  TwoProviderHome t;
  fs::permissions(t.h.rollouts.at("a"), fs::perms(0640));
  const auto before = t.h.snapshot();
  std::map<std::string, testing::FileId> originals;
  for (const auto& [id, path] : t.h.rollouts) originals[id] = testing::file_id(path);
  ASSERT_TRUE(migrate_thread_provider(t.h.home, "own", "gateway", "stamp").ok());
  // The replaced rollouts keep their own permission bits.
  EXPECT_EQ(t.h.snapshot().modes, before.modes);

  const Pending journal = read_journal(t.h.home);
  EXPECT_EQ(journal.from, "own");
  EXPECT_EQ(journal.to, "gateway");
  ASSERT_EQ(journal.files.size(), 2u);
  EXPECT_TRUE(journal.headers.empty());
  ASSERT_TRUE(journal.temporary_backups.has_value());
  EXPECT_TRUE(path_to_utf8(journal.temporary_backups->filename()).starts_with("threads-stamp-"));
  EXPECT_EQ(journal.temporary_backups->parent_path(), t.h.home / "backups-llm");
  ASSERT_EQ(journal.offsets.size(), 2u);
  for (std::size_t i = 0; i < journal.files.size(); ++i) {
    const auto& [id, rollout, copy, growth] = journal.files[i];
    EXPECT_EQ(growth, 4);
    EXPECT_EQ(copy, *journal.temporary_backups / (std::to_string(i) + ".jsonl"));
    // The copy is the rollout's own old file, kept by a second name; the rollout now names the
    // new provider.
    EXPECT_EQ(testing::file_id(copy), originals.at(id));
    EXPECT_NE(testing::file_id(rollout), originals.at(id));
    EXPECT_EQ(read_file(copy), before.rollouts.at(path_to_utf8(t.h.rollouts.at(id))));
    EXPECT_EQ(
        read_file(rollout),
        testing::rollout_header(id, "gateway") +
            before.rollouts.at(path_to_utf8(t.h.rollouts.at(id))).substr(testing::rollout_header(id, "own").size()));
    EXPECT_EQ(journal.offsets[i].id, id);
  }
  EXPECT_EQ(query(t.h.state_db(), "SELECT id, model_provider FROM threads ORDER BY id"),
            (Rows{{"a", "gateway"}, {"b", "gateway"}, {"c", "gateway"}}));
  const auto ha = std::to_string(testing::rollout_header("a", "gateway").size());
  const auto hb = std::to_string(testing::rollout_header("b", "gateway").size());
  const auto hc = std::to_string(testing::rollout_header("c", "gateway").size());
  const auto end_a = std::to_string(testing::rollout_header("a", "gateway").size() + 22);
  const auto end_b = std::to_string(testing::rollout_header("b", "gateway").size() + 16);
  const auto end_c = std::to_string(testing::rollout_header("c", "gateway").size() + 16);
  // 0 and NULL stay; the untouched thread c keeps its offsets.
  EXPECT_EQ(t.h.snapshot().turns, (Rows{{"a", "t0", "0", "NULL"},
                                        {"a", "t1", ha, end_a},
                                        {"b", "t0", "0", "NULL"},
                                        {"b", "t1", hb, end_b},
                                        {"c", "t0", "0", "NULL"},
                                        {"c", "t1", hc, end_c}}));
  EXPECT_EQ(t.h.snapshot().projections, (Rows{{"a", end_a}, {"b", end_b}, {"c", end_c}}));

  EXPECT_TRUE(names_starting_with_tmp(t.h.home).empty());

  // The switch is kept: only the journal and the copies go.
  ASSERT_TRUE(recover_thread_provider(t.h.home, true).ok());
  EXPECT_FALSE(present(t.h.home / kThreadJournalName));
  EXPECT_TRUE(copy_folders(t.h.home).empty());
}

TEST(ThreadMigrationTest, ShorterProviderPatchesFirstLinesInPlace) {
  TwoProviderHome t;
  const auto before = t.h.snapshot();
  auto rollout = open_rollout_exclusive(t.h.rollouts.at("c"));
  ASSERT_TRUE(rollout.ok());
  const auto identity = *file_identity(*rollout);
  rollout->close();

  ASSERT_TRUE(migrate_thread_provider(t.h.home, "gateway", "own", "stamp").ok());
  const Pending journal = read_journal(t.h.home);
  EXPECT_TRUE(journal.files.empty());
  EXPECT_TRUE(journal.offsets.empty());
  EXPECT_FALSE(journal.temporary_backups.has_value());
  EXPECT_FALSE(present(t.h.home / "backups-llm"));
  ASSERT_EQ(journal.headers.size(), 1u);
  const HeaderPatch& patch = journal.headers[0];
  EXPECT_EQ(patch.id, "c");
  EXPECT_EQ(patch.identity, identity);
  const std::string old_rollout = before.rollouts.at(path_to_utf8(t.h.rollouts.at("c")));
  EXPECT_EQ(patch.file_len, old_rollout.size());
  const std::string old_header = testing::rollout_header("c", "gateway");
  EXPECT_EQ(std::string(patch.original.begin(), patch.original.end()), old_header);

  const std::string now = read_file(t.h.rollouts.at("c"));
  EXPECT_EQ(now.size(), old_rollout.size());
  EXPECT_NE(now.find("\"model_provider\":\"own\"    ,"), std::string::npos) << now;
  EXPECT_EQ(now.substr(old_header.size()), old_rollout.substr(old_header.size()));
  auto reopened = open_rollout_exclusive(t.h.rollouts.at("c"));
  EXPECT_EQ(*file_identity(*reopened), identity);
  EXPECT_EQ(t.h.snapshot().turns, before.turns);
  EXPECT_EQ(t.h.snapshot().projections, before.projections);
  EXPECT_EQ(t.h.snapshot().providers.at("c"), "own");
}

TEST(ThreadMigrationTest, WithoutHistoryDatabaseOnlyRowsAndRolloutsMove) {
  TwoProviderHome t(false);
  ASSERT_TRUE(migrate_thread_provider(t.h.home, "own", "gateway", "s").ok());
  const Pending journal = read_journal(t.h.home);
  EXPECT_EQ(journal.files.size(), 2u);
  EXPECT_TRUE(journal.offsets.empty());
  EXPECT_EQ(t.h.snapshot().providers.at("a"), "gateway");
}

TEST(ThreadMigrationTest, NothingToMoveTouchesNothing) {
  struct Case {
    std::string name;
    std::function<void(ThreadHome&)> arrange;
    std::string from, to;
  };
  const std::vector<Case> cases = {
      // Opening anything would fail on the newer state database; nothing is opened.
      {"same provider", [](ThreadHome& h) { write_file(h.home / "state_6.sqlite", ""); }, "own", "own"},
      {"no threads of that provider", [](ThreadHome&) {}, "nobody", "gateway"},
      {"every rollout missing",
       [](ThreadHome& h) {
         fs::remove(h.rollouts.at("a"));
         fs::remove(h.rollouts.at("b"));
       },
       "own", "gateway"},
      {"no state database at all",
       [](ThreadHome& h) {
         fs::remove(h.state_db());
         fs::remove(h.history_db());
       },
       "own", "gateway"},
  };
  for (const auto& c : cases) {
    TwoProviderHome t;
    c.arrange(t.h);
    const auto before = present(t.h.state_db()) ? t.h.snapshot().providers : std::map<std::string, std::string>{};
    auto status = migrate_thread_provider(t.h.home, c.from, c.to, "s");
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error();
    EXPECT_FALSE(present(t.h.home / kThreadJournalName)) << c.name;
    EXPECT_FALSE(present(t.h.home / "backups-llm")) << c.name;
    if (present(t.h.state_db())) {
      EXPECT_EQ(t.h.snapshot().providers, before) << c.name;
    }
  }
}

TEST(ThreadMigrationTest, AMissingRolloutIsSkippedAndKeepsItsProvider) {
  TwoProviderHome t;
  fs::remove(t.h.rollouts.at("b"));
  ASSERT_TRUE(migrate_thread_provider(t.h.home, "own", "gateway", "s").ok());
  EXPECT_EQ(read_journal(t.h.home).files.size(), 1u);
  EXPECT_EQ(query(t.h.state_db(), "SELECT id, model_provider FROM threads ORDER BY id"),
            (Rows{{"a", "gateway"}, {"b", "own"}, {"c", "gateway"}}));
}

TEST(ThreadMigrationTest, PreparationRefusalsChangeNothingAndLeaveNoCopies) {
  struct Case {
    std::string name;
    std::function<void(TwoProviderHome&)> arrange;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"journal present", [](TwoProviderHome& t) { write_file(t.h.home / kThreadJournalName, "{}"); },
       std::string(kThreadJournalUnfinished)},
      {"rollout outside the sessions folders",
       [](TwoProviderHome& t) {
         write_file(t.dir.path() / "elsewhere.jsonl", testing::rollout_header("b", "own"));
         sql(t.h.state_db(),
             "UPDATE threads SET rollout_path='" + path_to_utf8(t.dir.path() / "elsewhere.jsonl") + "' WHERE id='b'");
       },
       std::string(kRolloutOutsideHome)},
      {"rollout names another thread",
       [](TwoProviderHome& t) { write_file(t.h.rollouts.at("b"), testing::rollout_header("zz", "own") + "x\n"); },
       std::string(kThreadIdMismatch)},
      {"rollout names another provider",
       [](TwoProviderHome& t) { write_file(t.h.rollouts.at("b"), testing::rollout_header("b", "other") + "x\n"); },
       std::string(kRolloutRecordMismatch)},
      {"rollout without a complete first line",
       [](TwoProviderHome& t) { write_file(t.h.rollouts.at("b"), "{\"type\""); },
       std::string(kRolloutHeaderUnsupported)},
      {"newer history database", [](TwoProviderHome& t) { write_file(t.h.home / "thread_history_2.sqlite", ""); },
       std::string(kThreadDbVersionKept)},
      {"threads without the rollout column",
       [](TwoProviderHome& t) { sql(t.h.state_db(), "ALTER TABLE threads RENAME COLUMN rollout_path TO path"); },
       std::string(kThreadDbSchemaUnsupported)},
  };
  for (const auto& c : cases) {
    TwoProviderHome t;
    c.arrange(t);
    const auto before = t.h.snapshot();
    const bool journal_before = present(t.h.home / kThreadJournalName);
    auto status = migrate_thread_provider(t.h.home, "own", "gateway", "s");
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), c.want) << c.name;
    EXPECT_EQ(t.h.snapshot(), before) << c.name;
    EXPECT_EQ(present(t.h.home / kThreadJournalName), journal_before) << c.name;
    EXPECT_TRUE(copy_folders(t.h.home).empty()) << c.name;
  }
}

TEST(ThreadMigrationTest, ALockedRolloutIsReportedAndNothingChanges) {
  TwoProviderHome t;
  const auto before = t.h.snapshot();
  auto held = open_rollout_exclusive(t.h.rollouts.at("b"));
  ASSERT_TRUE(held.ok());
  auto status = migrate_thread_provider(t.h.home, "own", "gateway", "s");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kRolloutBusy);
  EXPECT_EQ(t.h.snapshot(), before);
  EXPECT_TRUE(copy_folders(t.h.home).empty());
}

TEST(ThreadMigrationTest, AnAppendBetweenPhasesIsCaughtAndPutBackKeepingTheTurn) {
  struct Case {
    std::string name;
    std::string from, to;
    std::string appended_thread;
  };
  const std::vector<Case> cases = {
      // In place: the header rollout grew, the migration stops and every change is undone.
      {"in-place rollout appended", "gateway", "own", "c"},
      // Replaced whole: the copy is another name of the same file, so the appended turn is in
      // both; the undo keeps it and needs no refusal.
      {"replaced rollout appended", "own", "gateway", "b"},
  };
  for (const auto& c : cases) {
    TwoProviderHome t;
    const auto before = t.h.snapshot();
    // Right before the first change: the thread rows' move.
    bool turn_written = false;
    ScopedFaultHook late_turn([&](std::string_view name) -> Status<> {
      if (name == "threads.move" && !turn_written) {
        turn_written = true;
        append_file(t.h.rollouts.at(c.appended_thread), "{\"late\":1}\n");
      }
      return {};
    });
    auto status = migrate_thread_provider(t.h.home, c.from, c.to, "s");
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), kRolloutBusy) << c.name;
    EXPECT_FALSE(present(t.h.home / kThreadJournalName)) << c.name;
    EXPECT_TRUE(copy_folders(t.h.home).empty()) << c.name;
    auto after = t.h.snapshot();
    const auto appended = path_to_utf8(t.h.rollouts.at(c.appended_thread));
    EXPECT_EQ(after.rollouts.at(appended), before.rollouts.at(appended) + "{\"late\":1}\n") << c.name;
    after.rollouts.erase(appended);
    auto expected = before;
    expected.rollouts.erase(appended);
    EXPECT_EQ(after, expected) << c.name;
  }
}

// Codex appends to a rollout through a descriptor it keeps open and takes no lock on it. After a
// replace, what it writes goes into the old file, which then lives only under the copy's name;
// the move must not go ahead while that can happen, nor keep going when it did.
TEST(ThreadMigrationTest, AProgramHoldingARolloutToBeReplacedOpenStopsTheMoveBeforeAnyChange) {
  struct Case {
    std::string name;
    std::string from, to, held;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"replaced whole", "own", "gateway", "a", true},
      // A first line rewritten in place stays in the same file, so the holder loses nothing.
      {"patched in place", "gateway", "own", "c", false},
  };
  for (const auto& c : cases) {
    TwoProviderHome t;
    const auto before = t.h.snapshot();
    // Held the way Codex holds its rollouts: others may still rename and delete the file.
    Result<platform::FileHandle> holder = platform::open_existing_read_write(t.h.rollouts.at(c.held));
    ASSERT_TRUE(holder.ok()) << holder.error();
    bool renamed = false;
    set_fault_hook([&](std::string_view name) -> Status<> {
      renamed = renamed || name == "thread_replacement.rename";
      return {};
    });
    auto status = migrate_thread_provider(t.h.home, c.from, c.to, "s");
    set_fault_hook({});
    EXPECT_EQ(!status.ok(), c.refused) << c.name;
    if (!c.refused) continue;
    EXPECT_EQ(status.error(), kRolloutBusy) << c.name;
    EXPECT_FALSE(renamed) << c.name;
    EXPECT_EQ(t.h.snapshot(), before) << c.name;
    EXPECT_FALSE(present(t.h.home / kThreadJournalName)) << c.name;
    EXPECT_EQ(testing::leftovers(t.h.home), std::vector<std::string>{}) << c.name;
  }
}

TEST(ThreadMigrationTest, AProgramWritingARolloutWhileItIsMovedLosesNothing) {
  struct Case {
    std::string name;
    // Acts as the other program at the named write point (its `nth` pass; "threads.move" is
    // right before the first change); returns what it wrote.
    std::string point;
    int nth;
    std::function<std::string(TwoProviderHome&)> act;
  };
  // Opened the way Codex opens its rollouts: others may still rename and delete the file.
  std::optional<platform::FileHandle> held;
  const std::vector<Case> cases = {
      {"appends while the rollout is prepared", "thread_backup.link", 0,
       [](TwoProviderHome& t) {
         append_file(t.h.rollouts.at("a"), "{\"turn\":\"during\"}\n");
         return std::string("{\"turn\":\"during\"}\n");
       }},
      // Opens it after the check for open rollouts and writes only once the move has ended.
      {"opens it before the rename and writes later", "threads.move", 0,
       [&](TwoProviderHome& t) {
         held = std::move(*platform::open_existing_read_write(t.h.rollouts.at("a")));
         return std::string();
       }},
      // Wrote into the old file through a descriptor opened before the rename, then closed it.
      {"wrote into the old file after the rename", "thread_replacement.rename", 1,
       [](TwoProviderHome& t) {
         append_file(*read_journal(t.h.home).temporary_backups / "0.jsonl", "{\"turn\":\"late\"}\n");
         return std::string("{\"turn\":\"late\"}\n");
       }},
  };
  for (const auto& c : cases) {
    TwoProviderHome t;
    const auto before = t.h.snapshot();
    std::string wrote;
    int seen = 0;
    set_fault_hook([&](std::string_view name) -> Status<> {
      if (name == c.point && seen++ == c.nth) wrote = c.act(t);
      return {};
    });
    auto status = migrate_thread_provider(t.h.home, "own", "gateway", "s");
    set_fault_hook({});
    if (held) {
      wrote = "{\"turn\":\"after\"}\n";
      ASSERT_TRUE(platform::write_all_at(*held, *platform::file_size(*held), wrote).ok());
      held.reset();
    }
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), kRolloutBusy) << c.name;
    ASSERT_FALSE(wrote.empty()) << c.name;
    auto expected = before;
    expected.rollouts.at(path_to_utf8(t.h.rollouts.at("a"))) += wrote;
    EXPECT_EQ(t.h.snapshot(), expected) << c.name;
    EXPECT_FALSE(present(t.h.home / kThreadJournalName)) << c.name;
    EXPECT_EQ(testing::leftovers(t.h.home), std::vector<std::string>{}) << c.name;
  }
}

TEST(ThreadMigrationTest, WhatKilledMovesLeftIsSweptOnceNoJournalRemains) {
  TwoProviderHome t;
  const std::vector<std::string> debris = {"backups-llm/threads-old-1/0.jsonl", "sessions/2026/01/01/wrenlow-tmp-1-x",
                                           "archived_sessions/wrenlow-tmp-2-y", "wrenlow-tmp-3-z"};
  for (const auto& d : debris) write_file(t.h.home / d, "left\n");
  ASSERT_TRUE(migrate_thread_provider(t.h.home, "own", "gateway", "s").ok());
  // Only this move's own copies are there.
  const auto left = testing::leftovers(t.h.home);
  ASSERT_FALSE(left.empty());
  // The leftovers are named with "/" on every system.
  std::string copies = path_to_utf8(fs::relative(*read_journal(t.h.home).temporary_backups, t.h.home));
  std::replace(copies.begin(), copies.end(), '\\', '/');
  for (const auto& l : left) EXPECT_TRUE(l.starts_with(copies)) << l;
}

// Every write point of a migration, failed in turn: the migration reports the failure and puts
// every row, offset and rollout byte back.
TEST(ThreadMigrationTest, AFailureAtAnyWritePointLeavesTheHomeAsBefore) {
  std::vector<std::string> points;
  {
    TwoProviderHome t;
    // A header patched in place next to two whole replacements: both kinds in one plan.
    write_file(t.h.rollouts.at("b"),
               "{\"type\":\"session_meta\",\"payload\":{\"id\":\"b\",\"model_provider\":\"own\"     }}\nx\n");
    set_fault_hook([&](std::string_view name) -> Status<> {
      points.emplace_back(name);
      return {};
    });
    ASSERT_TRUE(migrate_thread_provider(t.h.home, "own", "gateway", "s").ok());
    set_fault_hook({});
  }
  ASSERT_GE(points.size(), 8u);
  for (std::size_t fail_at = 0; fail_at < points.size(); ++fail_at) {
    TwoProviderHome t;
    write_file(t.h.rollouts.at("b"),
               "{\"type\":\"session_meta\",\"payload\":{\"id\":\"b\",\"model_provider\":\"own\"     }}\nx\n");
    const auto before = t.h.snapshot();
    std::size_t seen = 0;
    bool failed = false;
    set_fault_hook([&](std::string_view) -> Status<> {
      if (!failed && seen++ == fail_at) {
        failed = true;
        return err("injected");
      }
      return {};
    });
    auto status = migrate_thread_provider(t.h.home, "own", "gateway", "s");
    set_fault_hook({});
    ASSERT_FALSE(status.ok()) << points[fail_at];
    EXPECT_EQ(status.error(), "injected") << points[fail_at];
    // A journal that reached the disk although its write reported a failure stays, and the next
    // recovery undoes it.
    if (present(t.h.home / kThreadJournalName)) {
      EXPECT_EQ(points[fail_at], "atomic_write.renamed");
      EXPECT_EQ(copy_folders(t.h.home).size(), 1u);
      ASSERT_TRUE(recover_thread_provider(t.h.home, false).ok()) << points[fail_at];
    }
    EXPECT_EQ(t.h.snapshot(), before) << "failed at " << fail_at << " " << points[fail_at];
    EXPECT_FALSE(present(t.h.home / kThreadJournalName)) << points[fail_at];
    EXPECT_TRUE(copy_folders(t.h.home).empty()) << points[fail_at];
  }
}

TEST(ThreadMigrationTest, ARowUpdateThatDoesNotMoveExactlyOneThreadIsUndone) {
  TempFolder dir;
  ThreadHome h(dir.path() / "home");
  // A state database without a key on id: one id, two rows.
  sql(h.state_db(), "DROP TABLE threads; CREATE TABLE threads (id TEXT, rollout_path TEXT, model_provider TEXT);");
  h.add_thread("a", "own");
  sql(h.state_db(), "INSERT INTO threads SELECT * FROM threads;");
  const auto before = h.snapshot();
  auto status = migrate_thread_provider(h.home, "own", "gateway", "s");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kThreadIndexChanged);
  EXPECT_EQ(h.snapshot(), before);
  EXPECT_FALSE(present(h.home / kThreadJournalName));
  EXPECT_EQ(query(h.state_db(), "SELECT model_provider FROM threads"), (Rows{{"own"}, {"own"}}));
}

}  // namespace
}  // namespace wrenlow::codex_home
