// The migration, its undo and the finishing of a kept migration killed at every write point, and
// the replay that follows killed again at every one of its own: whatever the killed processes
// left, a fresh process's recovery ends with exactly the state before the migration (undo) or
// after it (a committed switch), file modes included, with no temporary file and no copy folder
// left behind.
//
// Each scenario is its own test, and the long ones are cut into shards of write points, so that
// ctest runs them side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "base/fault_points.h"
#include "base/path_text.h"
#include "codex_home/threads/thread_journal.h"
#include "codex_home/threads/thread_migration.h"
#include "codex_home/threads/thread_recovery.h"
#include "unit/codex_home/threads/thread_home.h"

namespace wrenlow::codex_home {
namespace {
namespace fs = std::filesystem;
using testing::TempFolder;
using testing::ThreadHome;

struct Home {
  Home() : h(dir.path() / "home") {
    h.add_thread("a", "own", "{\"turn\":1}\n{\"turn\":2}\n");
    h.add_thread("b", "own");
    // Padded value: patched in place, so both kinds of change are in one plan.
    testing::write_file(h.rollouts.at("b"),
                        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"b\",\"model_provider\":"
                        "\"own\"        }}\n{\"type\":\"turn\"}\n");
    h.add_thread("c", "gateway");
    h.add_thread("d", "own", "{\"turn\":\"d\"}\n");
    // Modes of their own, which a replaced or restored rollout must keep.
    fs::permissions(h.rollouts.at("a"), fs::perms(0640));
    fs::permissions(h.rollouts.at("d"), fs::perms(0600));
  }
  TempFolder dir;
  ThreadHome h;
};

using Work = std::function<void(Home&)>;

void migrate(Home& m) { (void)migrate_thread_provider(m.h.home, "own", "gateway", "kill"); }
void undo(Home& m) { (void)recover_thread_provider(m.h.home, false); }
void finish(Home& m) { (void)recover_thread_provider(m.h.home, true); }
void nothing(Home&) {}

// The write points `work` passes on `home`, in order.
std::vector<std::string> write_points(Home& home, const Work& work) {
  std::vector<std::string> points;
  set_fault_hook([&](std::string_view name) -> Status<> {
    points.emplace_back(name);
    return {};
  });
  work(home);
  set_fault_hook({});
  return points;
}

// Runs `work` in a child process that is killed at its `n`-th write point.
void run_killed_at(Home& home, std::size_t n, const Work& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::size_t seen = 0;
    set_fault_hook([&](std::string_view) -> Status<> {
      if (seen++ == n) ::kill(::getpid(), SIGKILL);
      return {};
    });
    work(home);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "point " << n;
}

// Rollouts keyed by their path inside the home, so that homes in different folders compare.
ThreadHome::Snapshot state_of(const Home& home) {
  ThreadHome::Snapshot snapshot = home.h.snapshot();
  std::map<std::string, std::string> rollouts;
  for (auto& [path, bytes] : snapshot.rollouts) {
    rollouts[path_to_utf8(fs::relative(path, home.h.home))] = std::move(bytes);
  }
  snapshot.rollouts = std::move(rollouts);
  return snapshot;
}

struct Scenario {
  std::string name;
  Work setup;          // brings the home to where the killed work starts
  Work work;           // what is killed
  bool replay_killed;  // the recovery after the kill is killed too, at each of its points
  bool committed;      // how the fresh process recovers
  bool expect_after;   // which state recovery must end in
  std::size_t shards;
};

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"Migration", nothing, migrate, false, false, false, 2},
      {"UndoOfAFinishedMigration", migrate, undo, false, false, false, 2},
      {"FinishOfAKeptMigration", migrate, finish, false, true, true, 1},
      {"MigrationThenItsReplay", nothing, migrate, true, false, false, 8},
      {"UndoThenItsReplay", migrate, undo, true, false, false, 10},
      {"FinishThenItsReplay", migrate, finish, true, true, true, 1},
  };
  return all;
}

struct Reference {
  ThreadHome::Snapshot before, after;
};

const Reference& reference() {
  static const Reference r = [] {
    Reference out;
    Home home;
    out.before = state_of(home);
    migrate(home);
    finish(home);
    out.after = state_of(home);
    return out;
  }();
  return r;
}

struct Shard {
  std::size_t scenario;
  std::size_t index;
};

void PrintTo(const Shard& shard, std::ostream* out) {
  *out << scenarios()[shard.scenario].name << " shard " << shard.index;
}

class ThreadKillTest : public ::testing::TestWithParam<Shard> {};

// The end of every run: exactly one of the two states, nothing left over, and a further replay
// changes nothing.
void expect_settled(Home& home, const Scenario& s) {
  auto recovered = recover_thread_provider(home.h.home, s.committed);
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  const auto state = state_of(home);
  EXPECT_EQ(state, s.expect_after ? reference().after : reference().before);
  EXPECT_FALSE(fs::exists(home.h.home / kThreadJournalName));
  EXPECT_EQ(testing::leftovers(home.h.home), std::vector<std::string>{});
  ASSERT_TRUE(recover_thread_provider(home.h.home, s.committed).ok());
  EXPECT_EQ(state_of(home), state);
}

TEST_P(ThreadKillTest, RecoveryAfterAKillAtAnyWritePointGivesTheBeforeOrAfterState) {
  const Scenario& s = scenarios()[GetParam().scenario];
  ASSERT_NE(reference().before, reference().after);
  const Work replay = s.committed ? finish : undo;
  std::vector<std::string> points;
  {
    Home home;
    s.setup(home);
    points = write_points(home, s.work);
  }
  ASSERT_FALSE(points.empty());
  std::size_t runs = 0;
  for (std::size_t n = GetParam().index; n < points.size(); n += s.shards) {
    const std::string killed = s.name + ", killed before " + points[n] + " (#" + std::to_string(n) + ")";
    if (!s.replay_killed) {
      SCOPED_TRACE(killed);
      Home home;
      s.setup(home);
      run_killed_at(home, n, s.work);
      expect_settled(home, s);
      ++runs;
      continue;
    }
    // The replay's own write points depend on where the work was killed.
    std::vector<std::string> replay_points;
    {
      Home home;
      s.setup(home);
      run_killed_at(home, n, s.work);
      replay_points = write_points(home, replay);
    }
    for (std::size_t m = 0; m < replay_points.size(); ++m) {
      SCOPED_TRACE(killed + ", replay killed before " + replay_points[m] + " (#" + std::to_string(m) + ")");
      Home home;
      s.setup(home);
      run_killed_at(home, n, s.work);
      run_killed_at(home, m, replay);
      expect_settled(home, s);
      ++runs;
    }
  }
  std::cout << s.name << " shard " << GetParam().index << ": " << points.size() << " write points, " << runs
            << " runs\n";
}

std::vector<Shard> all_shards() {
  std::vector<Shard> shards;
  for (std::size_t i = 0; i < scenarios().size(); ++i) {
    for (std::size_t k = 0; k < scenarios()[i].shards; ++k) shards.push_back({i, k});
  }
  return shards;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ThreadKillTest, ::testing::ValuesIn(all_shards()),
                         [](const ::testing::TestParamInfo<Shard>& shard) {
                           return scenarios()[shard.param.scenario].name + "_" + std::to_string(shard.param.index);
                         });

// The kills above must reach every kind of write the thread history makes, or they prove less
// than they claim.
TEST(ThreadKillCoverageTest, TheKilledWorkPassesEveryKindOfWrite) {
  std::set<std::string> kinds;
  for (const Scenario& s : scenarios()) {
    Home home;
    s.setup(home);
    for (auto& point : write_points(home, s.work)) kinds.insert(point);
  }
  {
    // A replay after a kill in the middle of the renames also sweeps what the kill left.
    Home killed;
    std::size_t n = 0;
    {
      Home probe;
      const auto points = write_points(probe, migrate);
      while (n < points.size() && points[n] != "thread_replacement.rename") ++n;
      ASSERT_LT(n, points.size());
    }
    run_killed_at(killed, n, migrate);
    for (auto& point : write_points(killed, undo)) kinds.insert(point);
  }
  for (const char* needed : {"thread_backup.link", "thread_replacement.write", "atomic_write.rename", "threads.move",
                             "thread_db.shift_turns", "thread_replacement.rename", "rollout.rewrite", "sqlite.commit",
                             "thread_replacement.link", "offsets.restore_turn", "threads.restore",
                             "thread_journal.remove", "thread_sweep.remove"}) {
    EXPECT_TRUE(kinds.count(needed)) << "no kill before " << needed;
  }
}

}  // namespace
}  // namespace wrenlow::codex_home
