// The migration on a Codex home made by the real Codex CLI: two turns run against a fake model
// provider, one under each of two providers, then the threads of one are moved to the other and
// the CLI resumes a moved thread under its new provider.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "codex_home/threads/thread_db.h"
#include "codex_home/threads/thread_journal.h"
#include "codex_home/threads/thread_migration.h"
#include "codex_home/threads/thread_recovery.h"
#include "fakes/responses_api/fake_responses_api.h"
#include "integration/codex_home/threads/codex_cli.h"
#include "unit/codex_home/threads/thread_home.h"

namespace wrenlow::codex_home {
namespace {
namespace fs = std::filesystem;
using testing::query;
using testing::read_file;
using Rows = std::vector<std::vector<std::string>>;

struct HomeState {
  Rows threads;       // id, rollout_path, model_provider
  Rows turns;         // thread_id, turn_id, rollout_byte_offset, rollout_end_byte_offset
  Rows projections;   // thread_id, next_rollout_byte_offset
  std::map<std::string, std::string> rollouts;
  bool operator==(const HomeState&) const = default;
};

HomeState state_of(const fs::path& home) {
  HomeState s;
  s.threads = query(home / kStateDbName,
                    "SELECT id, rollout_path, model_provider FROM threads ORDER BY id");
  s.turns = query(home / kHistoryDbName,
                  "SELECT thread_id, turn_id, rollout_byte_offset, rollout_end_byte_offset FROM "
                  "thread_turns ORDER BY thread_id, turn_id");
  s.projections = query(home / kHistoryDbName,
                        "SELECT thread_id, next_rollout_byte_offset FROM "
                        "thread_history_projection_state ORDER BY thread_id");
  for (const auto& row : s.threads) s.rollouts[row[1]] = read_file(row[1]);
  return s;
}

class CodexHomeMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::codex_cli()) GTEST_SKIP() << "tests/peers is not installed (scripts/bootstrap)";
    ASSERT_TRUE(api_.listening());
    home_ = dir_.path() / "codex-home";
    work_ = dir_.path() / "work";
    fs::create_directories(home_);
    fs::create_directories(work_);
    // The older thread belongs to "gateway", the newer one to "own".
    run_turn("gateway", "first prompt under gateway");
    run_turn("own", "second prompt under own");
  }

  void run_turn(const std::string& provider, const std::string& prompt) {
    testing::write_codex_config(home_, provider, api_.base_url());
    const auto run = testing::run_codex(home_, work_, {"exec", "--skip-git-repo-check", prompt});
    ASSERT_TRUE(run.started && !run.timed_out) << run.err;
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }

  std::string thread_of(const std::string& provider) {
    const auto rows = query(home_ / kStateDbName,
                            "SELECT id FROM threads WHERE model_provider='" + provider + "'");
    return rows.size() == 1 ? rows[0][0] : "";
  }

  testing::TempFolder dir_;
  testing::FakeResponsesApi api_;
  fs::path home_, work_;
};

TEST_F(CodexHomeMigrationTest, TheCliWritesTheDatabasesAndRolloutsThisCodeReads) {
  EXPECT_TRUE(fs::exists(home_ / "state_5.sqlite"));
  EXPECT_TRUE(fs::exists(home_ / "thread_history_1.sqlite"));
  EXPECT_EQ(query(home_ / kStateDbName, "PRAGMA journal_mode")[0][0], "wal");
  EXPECT_TRUE(find_versioned_db(home_, kStateDbPrefix, kStateDbVersion).ok());
  EXPECT_TRUE(find_versioned_db(home_, kHistoryDbPrefix, kHistoryDbVersion).ok());
  const HomeState state = state_of(home_);
  ASSERT_EQ(state.threads.size(), 2u);
  for (const auto& row : state.threads) {
    EXPECT_EQ(fs::path(row[1]).filename().string().rfind("rollout-", 0), 0u) << row[1];
    EXPECT_NE(row[1].find("/sessions/"), std::string::npos) << row[1];
  }
  ASSERT_FALSE(state.turns.empty());
  ASSERT_FALSE(state.projections.empty());
}

TEST_F(CodexHomeMigrationTest, AMovedThreadResumesUnderItsNewProvider) {
  const std::string moved = thread_of("own");
  const std::string stayed = thread_of("gateway");
  ASSERT_FALSE(moved.empty());
  ASSERT_FALSE(stayed.empty());
  const HomeState before = state_of(home_);

  ASSERT_TRUE(migrate_thread_provider(home_, "own", "gateway", "real").ok());
  ASSERT_TRUE(recover_thread_provider(home_, true).ok());
  const HomeState after = state_of(home_);
  for (const auto& row : after.threads) EXPECT_EQ(row[2], "gateway");
  // "own" -> "gateway" lengthens the first line by 4 bytes: every positive offset of the moved
  // thread follows, the other thread's stay.
  ASSERT_EQ(after.turns.size(), before.turns.size());
  for (std::size_t i = 0; i < after.turns.size(); ++i) {
    const auto& b = before.turns[i];
    const auto& a = after.turns[i];
    const int shift = b[0] == moved ? 4 : 0;
    for (int col : {2, 3}) {
      if (b[col] == "NULL" || std::stoll(b[col]) <= 0) {
        EXPECT_EQ(a[col], b[col]);
      } else {
        EXPECT_EQ(std::stoll(a[col]), std::stoll(b[col]) + shift);
      }
    }
  }

  // Under "gateway" the newest thread is now the moved one: the CLI picks it and loads its turn.
  testing::write_codex_config(home_, "gateway", api_.base_url());
  const std::size_t requests_before = api_.requests().size();
  const auto run = testing::run_codex(
      home_, work_, {"exec", "--skip-git-repo-check", "resume", "--last", "third prompt"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find(moved), std::string::npos) << run.out << run.err;
  const auto requests = api_.requests();
  ASSERT_GT(requests.size(), requests_before);
  const std::string& body = requests.back().body;
  EXPECT_NE(body.find("second prompt under own"), std::string::npos);
  EXPECT_NE(body.find("third prompt"), std::string::npos);
  EXPECT_EQ(body.find("first prompt under gateway"), std::string::npos);
}

TEST_F(CodexHomeMigrationTest, AnUndoneMigrationGivesBackTheCliHomeByteForByte) {
  struct Case {
    std::string from, to;
  };
  // Longer: the rollout is replaced whole; shorter: its first line is patched in place.
  for (const Case& c : {Case{"own", "gateway"}, Case{"gateway", "own"}}) {
    const HomeState before = state_of(home_);
    ASSERT_TRUE(migrate_thread_provider(home_, c.from, c.to, "undo").ok());
    ASSERT_NE(state_of(home_), before);
    ASSERT_TRUE(recover_thread_provider(home_, false).ok());
    EXPECT_EQ(state_of(home_), before) << c.from << " -> " << c.to;
    EXPECT_FALSE(fs::exists(home_ / kThreadJournalName));
  }
  // Codex still reads its home afterwards.
  run_turn("own", "after the undo");
}

}  // namespace
}  // namespace wrenlow::codex_home
