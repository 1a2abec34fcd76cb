#include "codex_home/threads/thread_db.h"

#include <gtest/gtest.h>

#include "sqlite/sqlite_db.h"
#include "unit/codex_home/threads/thread_home.h"

namespace wrenlow::codex_home {
namespace {
namespace fs = std::filesystem;
using testing::query;
using testing::sql;
using testing::TempFolder;
using testing::ThreadHome;

struct VersionCase {
  std::vector<std::string> names;  // files in the home
  std::string want;                // "" = opened, "absent", or the message
};

TEST(ThreadDbTest, FindStateDbRefusesUnknownVersionsAndOpensOnlyVersionFive) {
  const std::string kept(kThreadDbVersionKept);
  const std::string not_switched(kThreadDbVersionNotSwitched);
  const std::vector<VersionCase> cases = {
      {{"state_5.sqlite"}, ""},
      {{"state_5.sqlite", "state_6.sqlite"}, kept},
      {{"state_6.sqlite"}, kept},
      {{"state_5.sqlite", "state_+6.sqlite"}, kept},
      {{"state_5.sqlite", "state_06.sqlite"}, kept},
      {{"state_5.sqlite", "state_x.sqlite"}, ""},
      {{"state_5.sqlite", "state_-6.sqlite"}, ""},
      {{"state_5.sqlite", "state_.sqlite"}, ""},
      {{"state_5.sqlite", "state_+.sqlite"}, ""},
      {{"state_5.sqlite", "state_99999999999.sqlite"}, ""},
      {{"state_5.sqlite", "state_4294967295.sqlite"}, kept},
      {{"state_5.sqlite", "state_6.sqlite-wal", "state_6.db"}, ""},
      {{"state_4.sqlite"}, not_switched},
      {{"state_x.sqlite"}, not_switched},
      {{"state_.sqlite"}, not_switched},
      {{"state_99999999999.sqlite"}, not_switched},
      {{"state_5.sqlite-wal", "logs_2.sqlite", "thread_history_1.sqlite"}, "absent"},
      {{}, "absent"},
  };
  for (const auto& c : cases) {
    TempFolder home;
    for (const auto& name : c.names) {
      if (name == "state_5.sqlite") {
        sql(home.path() / name, "CREATE TABLE threads (id TEXT);");
      } else {
        testing::write_file(home.path() / name, "");
      }
    }
    auto found = find_state_db(home.path());
    std::string got;
    if (!found.ok())
      got = found.error();
    else if (!found->has_value())
      got = "absent";
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.names);
  }
}

TEST(ThreadDbTest, HistoryVersionsAreCheckedWithTheirOwnPrefixAndMaximum) {
  struct Case {
    std::string name;
    bool refused;
  };
  const std::vector<Case> cases = {{"thread_history_1.sqlite", false},   {"thread_history_2.sqlite", true},
                                   {"thread_history_+2.sqlite", true},   {"thread_history_0.sqlite", false},
                                   {"thread_history_two.sqlite", false}, {"state_9.sqlite.bak", false}};
  for (const auto& c : cases) {
    TempFolder home;
    testing::write_file(home.path() / c.name, "");
    auto status = find_versioned_db(home.path(), kHistoryDbPrefix, kHistoryDbVersion);
    EXPECT_EQ(!status.ok(), c.refused) << c.name;
    if (!status.ok()) {
      EXPECT_EQ(status.error(), kThreadDbVersionKept);
    }
  }
  auto missing = find_versioned_db("/nonexistent-wrenlow-folder", kHistoryDbPrefix, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(ThreadDbTest, OpeningNeverCreatesTheDatabase) {
  TempFolder home;
  auto opened = SqliteDb::open_existing(home.path() / "state_5.sqlite");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "unable to open database file");
  EXPECT_FALSE(fs::exists(home.path() / "state_5.sqlite"));
}

TEST(ThreadDbTest, ProbeNamesEveryTableAndColumnUsed) {
  struct Case {
    std::string state_schema;
    std::string history_schema;  // "" = no history attached
    bool ok;
  };
  const std::string threads = "CREATE TABLE threads (id TEXT, rollout_path TEXT, model_provider TEXT);";
  const std::string turns =
      "CREATE TABLE thread_turns (thread_id TEXT, rollout_byte_offset INTEGER, "
      "rollout_end_byte_offset INTEGER);";
  const std::string projections =
      "CREATE TABLE thread_history_projection_state (thread_id TEXT, next_rollout_byte_offset "
      "INTEGER);";
  const std::vector<Case> cases = {
      {threads, "", true},
      {threads, turns + projections, true},
      {"CREATE TABLE threads (id TEXT, rollout_path TEXT);", "", false},
      {"CREATE TABLE thread (id TEXT, rollout_path TEXT, model_provider TEXT);", "", false},
      {threads, turns, false},
      {threads, projections, false},
      {threads, "CREATE TABLE thread_turns (thread_id TEXT, rollout_byte_offset INTEGER);" + projections, false},
      // A table without rowid has no row identity to restore offsets by.
      {threads,
       "CREATE TABLE thread_turns (thread_id TEXT PRIMARY KEY, rollout_byte_offset INTEGER, "
       "rollout_end_byte_offset INTEGER) WITHOUT ROWID;" +
           projections,
       false},
  };
  for (const auto& c : cases) {
    TempFolder home;
    sql(home.path() / "state_5.sqlite", c.state_schema);
    auto db = SqliteDb::open_existing(home.path() / "state_5.sqlite");
    ASSERT_TRUE(db.ok());
    const bool history = !c.history_schema.empty();
    if (history) {
      sql(home.path() / "thread_history_1.sqlite", c.history_schema);
      ASSERT_TRUE(attach_history_db(*db, home.path() / "thread_history_1.sqlite").ok());
    }
    auto probed = probe_thread_schema(*db, history);
    EXPECT_EQ(probed.ok(), c.ok) << c.state_schema << " / " << c.history_schema;
    if (!probed.ok()) {
      EXPECT_EQ(probed.error(), kThreadDbSchemaUnsupported);
    }
  }
}

TEST(ThreadDbTest, ProviderOfReportsMissingRowsAndForeignTypes) {
  TempFolder home;
  const auto db_path = home.path() / "state_5.sqlite";
  sql(db_path,
      "CREATE TABLE threads (id TEXT, rollout_path TEXT, model_provider);"
      "INSERT INTO threads VALUES ('a', '', 'openai'), ('b', '', 42), ('c', '', NULL),"
      " ('d', '', x'00'), ('e', '', 1.5), ('f', '', 'first'), ('f', '', 'second');");
  auto db = SqliteDb::open_existing(db_path);
  ASSERT_TRUE(db.ok());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "openai"},
      {"b", "Invalid column type Integer at index: 0, name: model_provider"},
      {"c", "Invalid column type Null at index: 0, name: model_provider"},
      {"d", "Invalid column type Blob at index: 0, name: model_provider"},
      {"e", "Invalid column type Real at index: 0, name: model_provider"},
      {"f", "first"},
      {"zz", "Query returned no rows"},
      // Ids are bound, never spliced into the statement.
      {"a' OR '1'='1", "Query returned no rows"},
  };
  for (const auto& [id, want] : cases) {
    auto got = thread_provider_of(*db, id);
    EXPECT_EQ(got.ok() ? *got : got.error(), want) << id;
  }
}

TEST(ThreadDbTest, OffsetsShiftOnlyWhenPositiveAndSnapshotKeepsNulls) {
  TempFolder home;
  ThreadHome h(home.path());
  sql(h.state_db(), "INSERT INTO threads VALUES ('t', '', 0, 'p', '');");
  sql(h.history_db(),
      "INSERT INTO thread_turns VALUES ('t', 'a', 0, 0, 100), ('t', 'b', 1, 100, NULL),"
      " ('t', 'c', 2, -3, 200), ('u', 'a', 0, 100, 100);"
      "INSERT INTO thread_history_projection_state VALUES ('t', 100, 0), ('u', 100, 0),"
      " ('v', NULL, 0);");
  auto db = SqliteDb::open_existing(h.state_db());
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(attach_history_db(*db, h.history_db()).ok());

  auto before = snapshot_thread_offsets(*db, "t");
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before->id, "t");
  ASSERT_EQ(before->turns.size(), 3u);
  EXPECT_EQ(std::get<2>(before->turns[1]), std::nullopt);

  struct Step {
    std::int64_t delta;
    std::vector<std::vector<std::string>> turns;
    std::string projection;
  };
  const std::vector<Step> steps = {
      {7, {{"t", "a", "0", "107"}, {"t", "b", "107", "NULL"}, {"t", "c", "-3", "207"}}, "107"},
      {-7, {{"t", "a", "0", "100"}, {"t", "b", "100", "NULL"}, {"t", "c", "-3", "200"}}, "100"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(shift_thread_offsets(*db, "t", step.delta).ok());
    EXPECT_EQ(query(h.history_db(),
                    "SELECT thread_id, turn_id, rollout_byte_offset, rollout_end_byte_offset FROM "
                    "thread_turns WHERE thread_id='t' ORDER BY turn_id"),
              step.turns)
        << step.delta;
    EXPECT_EQ(query(h.history_db(),
                    "SELECT next_rollout_byte_offset FROM thread_history_projection_state WHERE "
                    "thread_id='t'")[0][0],
              step.projection);
  }
  // Other threads never move.
  EXPECT_EQ(query(h.history_db(), "SELECT rollout_byte_offset FROM thread_turns WHERE thread_id='u'"),
            (std::vector<std::vector<std::string>>{{"100"}}));
  auto after = snapshot_thread_offsets(*db, "t");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *before);

  auto v = snapshot_thread_offsets(*db, "v");
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->projections.size(), 1u);
  EXPECT_EQ(std::get<1>(v->projections[0]), std::nullopt);
  // A thread without any history rows shifts without complaint.
  EXPECT_TRUE(shift_thread_offsets(*db, "none", 5).ok());
}

TEST(ThreadDbTest, ImmediateTransactionWaitsForAnotherWriterThenFails) {
  TempFolder home;
  ThreadHome h(home.path());
  auto holder = SqliteDb::open_existing(h.state_db());
  ASSERT_TRUE(holder.ok());
  auto held = SqliteTransaction::begin(*holder);
  ASSERT_TRUE(held.ok());

  auto db = SqliteDb::open_existing(h.state_db(), 50);
  ASSERT_TRUE(db.ok());
  auto second = SqliteTransaction::begin(*db);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "database is locked");
}

TEST(ThreadDbTest, TransactionAcrossAttachedDatabasesRollsBackBothWhenNotCommitted) {
  TempFolder home;
  ThreadHome h(home.path());
  h.add_thread("t", "old");
  const auto before = h.snapshot();
  {
    auto db = SqliteDb::open_existing(h.state_db());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(attach_history_db(*db, h.history_db()).ok());
    auto tx = SqliteTransaction::begin(*db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db->write("test", "UPDATE threads SET model_provider=?1", {std::string_view("new")}).ok());
    ASSERT_TRUE(shift_thread_offsets(*db, "t", 9).ok());
  }
  EXPECT_EQ(h.snapshot(), before);
  EXPECT_EQ(query(h.state_db(), "PRAGMA journal_mode")[0][0], "wal");
}

}  // namespace
}  // namespace wrenlow::codex_home
