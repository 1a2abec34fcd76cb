// The migration on a Codex home made by the real Codex CLI: two turns run against a fake model
// provider, one under each of two providers, then the threads of one are moved to the other and
// the CLI resumes a moved thread under its new provider.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/path_text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/config_journal.h"
#include "codex_home/config/gateway_switch.h"
#include "codex_home/threads/rollout_file.h"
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
  Rows threads;      // id, rollout_path, model_provider
  Rows turns;        // thread_id, turn_id, rollout_byte_offset, rollout_end_byte_offset
  Rows projections;  // thread_id, next_rollout_byte_offset
  std::map<std::string, std::string> rollouts;
  bool operator==(const HomeState&) const = default;
};

HomeState state_of(const fs::path& home) {
  HomeState s;
  s.threads = query(home / kStateDbName, "SELECT id, rollout_path, model_provider FROM threads ORDER BY id");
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
    if (!testing::codex_cli()) {
      if (testing::running_under_ci()) GTEST_FAIL() << "the Codex CLI of tests/peers is missing";
      GTEST_SKIP() << "tests/peers is not installed (scripts/bootstrap)";
    }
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
    const auto rows = query(home_ / kStateDbName, "SELECT id FROM threads WHERE model_provider='" + provider + "'");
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
    EXPECT_EQ(path_to_utf8(path_from_utf8(row[1]).filename()).rfind("rollout-", 0), 0u) << row[1];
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
  const auto run =
      testing::run_codex(home_, work_, {"exec", "--skip-git-repo-check", "resume", "--last", "third prompt"});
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

// Codex appends each turn to its rollout through a descriptor it keeps open for the whole turn,
// and takes no lock on the rollout. A switch that replaced the rollout meanwhile would leave the
// turn in the replaced file, to be deleted with the copies.
TEST_F(CodexHomeMigrationTest, ASwitchWhileACliTurnRunsIsRefusedAndTheTurnIsKept) {
  const std::string resumed = thread_of("own");
  ASSERT_FALSE(resumed.empty());
  const auto rollout_of = [&](const std::string& id) {
    return path_from_utf8(query(home_ / kStateDbName, "SELECT rollout_path FROM threads WHERE id='" + id + "'")[0][0]);
  };
  const std::string template_text =
      gateway_provider_template("https://127.0.0.1:18443/v1", "gpt-6-moss", std::string(kGatewayProviderId));
  const std::string token = "wl-dev-key-0123456789abcdef";

  testing::write_codex_config(home_, "own", api_.base_url());
  const std::string own_config = read_file(home_ / "config.toml");
  api_.hold_replies();
  const auto turn = testing::start_codex(
      home_, work_, {"exec", "--skip-git-repo-check", "resume", "--last", "turn during the switch"});
  ASSERT_GE(turn.pid, 0);
  // Three model requests so far: two first turns and this one, which the CLI now waits on with
  // the rollout open.
  ASSERT_TRUE(api_.wait_for_model_requests(3, std::chrono::seconds(60)));

  auto switched = apply_provider_config(home_, template_text, token, "live");
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error(), kRolloutBusy);
  EXPECT_EQ(read_file(CodexHomeLayout(home_).config_toml()), own_config);
  EXPECT_EQ(thread_of("own"), resumed);
  EXPECT_FALSE(fs::exists(home_ / kThreadJournalName));
  EXPECT_FALSE(fs::exists(CodexHomeLayout(home_).config_journal()));
  EXPECT_EQ(testing::leftovers(home_), std::vector<std::string>{});

  api_.release_replies();
  const auto run = testing::wait_codex(turn);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(read_file(rollout_of(resumed)).find("turn during the switch"), std::string::npos);

  // With the CLI gone the switch goes through, and the moved thread carries that turn into its
  // next one under the new provider.
  switched = apply_provider_config(home_, template_text, token, "after");
  ASSERT_TRUE(switched.ok()) << switched.error();
  EXPECT_EQ(thread_of(std::string(kGatewayProviderId)), resumed);
  testing::write_codex_config(home_, std::string(kGatewayProviderId), api_.base_url());
  const auto next =
      testing::run_codex(home_, work_, {"exec", "--skip-git-repo-check", "resume", "--last", "after the switch"});
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  const std::string body = api_.requests().back().body;
  EXPECT_NE(body.find("turn during the switch"), std::string::npos);
  EXPECT_NE(body.find("after the switch"), std::string::npos);
}

}  // namespace
}  // namespace wrenlow::codex_home
