// The migration and its undo killed at every write point: whatever the killed process left, a
// fresh process's recovery ends with exactly the state before the migration (undo) or after it
// (a committed switch).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "base/fault_points.h"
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
  }
  TempFolder dir;
  ThreadHome h;
};

// The write points `work` passes, in order.
std::vector<std::string> write_points(const std::function<void(Home&)>& setup,
                                      const std::function<void(Home&)>& work) {
  Home home;
  setup(home);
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
void run_killed_at(Home& home, std::size_t n, const std::function<void(Home&)>& work) {
  const pid_t child = fork();
  if (child == 0) {
    std::size_t seen = 0;
    set_fault_hook([&](std::string_view) -> Status<> {
      if (seen++ == n) ::kill(::getpid(), SIGKILL);
      return {};
    });
    work(home);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "point " << n;
}

struct Scenario {
  std::string name;
  std::function<void(Home&)> setup;    // brings the home to where the killed work starts
  std::function<void(Home&)> work;     // what is killed
  bool committed;                      // how the fresh process recovers
  bool expect_after;                   // which state recovery must end in
};

TEST(ThreadKillTest, RecoveryAfterAKillAtAnyWritePointGivesTheBeforeOrAfterState) {
  const auto migrate = [](Home& m) {
    (void)migrate_thread_provider(m.h.home, "own", "gateway", "kill");
  };
  const auto nothing = [](Home&) {};
  const std::vector<Scenario> scenarios = {
      {"migration, then undo", nothing, migrate, false, false},
      {"undo of a finished migration, then undo again", migrate,
       [](Home& m) { (void)recover_thread_provider(m.h.home, false); }, false, false},
      {"finishing a kept migration, then finish again", migrate,
       [](Home& m) { (void)recover_thread_provider(m.h.home, true); }, true, true},
  };
  // Rollouts keyed by their path inside the home, so that homes in different folders compare.
  const auto relative = [](ThreadHome::Snapshot snapshot, const fs::path& home) {
    std::map<std::string, std::string> rollouts;
    for (auto& [path, bytes] : snapshot.rollouts) {
      rollouts[fs::relative(path, home).string()] = std::move(bytes);
    }
    snapshot.rollouts = std::move(rollouts);
    return snapshot;
  };
  ThreadHome::Snapshot before, after;
  {
    Home reference;
    before = relative(reference.h.snapshot(), reference.h.home);
    ASSERT_TRUE(migrate_thread_provider(reference.h.home, "own", "gateway", "kill").ok());
    after = relative(reference.h.snapshot(), reference.h.home);
    ASSERT_NE(before, after);
  }
  for (const auto& s : scenarios) {
    const auto points = write_points(s.setup, s.work);
    ASSERT_FALSE(points.empty()) << s.name;
    for (std::size_t n = 0; n < points.size(); ++n) {
      SCOPED_TRACE(s.name + ", killed before " + points[n] + " (#" + std::to_string(n) + ")");
      Home home;
      s.setup(home);
      run_killed_at(home, n, s.work);
      auto recovered = recover_thread_provider(home.h.home, s.committed);
      ASSERT_TRUE(recovered.ok()) << recovered.error();
      EXPECT_EQ(relative(home.h.snapshot(), home.h.home), s.expect_after ? after : before);
      EXPECT_FALSE(fs::exists(home.h.home / kThreadJournalName));
    }
  }
}

}  // namespace
}  // namespace wrenlow::codex_home
