// A switch to the gateway and a return to the own account, each killed at every write point of
// the whole transaction: config.toml, auth.json, the parked login, the journals, the thread rows
// and rollouts. A fresh process's replay must then leave the home exactly as it was before the
// switch or exactly as the switch leaves it, keep every login file that existed, and a second
// replay must change nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "base/digest.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/config_journal.h"
#include "codex_home/config/config_switch_lock.h"
#include "base/fault_points.h"
#include "codex_home/config/gateway_switch.h"
#include "codex_home/config/own_account.h"
#include "unit/codex_home/threads/thread_home.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using wrenlow::testing::ThreadHome;

const std::string kToken = "wl-dev-key-0123456789abcdef";

std::string gateway_template() {
  return gateway_provider_template("https://127.0.0.1:18443/v1", "gpt-6-moss", "Wrenlow");
}

// A user's home on its own account: a ChatGPT login, a personal API key, threads of both
// providers. (A legacy device key would add a transaction of its own in front of the switch,
// whose end is a third valid state.)
struct Fixture {
  Fixture() : home(dir.path() / ".codex"), threads(home) {
    threads.add_thread("a", "zavazu", "{\"turn\":1}\n{\"turn\":2}\n");
    threads.add_thread("b", "zavazu");
    threads.add_thread("c", "Wrenlow");
    wrenlow::testing::write_file(home / CodexHomeLayout::kConfigToml,
                                 "# mine\nmodel = \"gpt-own\"\nmodel_provider = \"zavazu\"\n"
                                 "locale_override = \"en\"\n\n[model_providers.zavazu]\n"
                                 "name = \"ZavaZU\"\n");
    wrenlow::testing::write_file(
        home / CodexHomeLayout::kAuthJson,
        "{\n  \"OPENAI_API_KEY\": null,\n  \"ZAVAZU_API_KEY\": \"sk-personal\",\n"
        "  \"tokens\": {\n    \"id_token\": \"e30.eyJlbWFpbCI6Im1lQGV4YW1wbGUuY29tIn0.c2ln\",\n"
        "    \"access_token\": \"at\",\n    \"refresh_token\": \"rt\"\n  }\n}\n");
  }
  wrenlow::testing::TempFolder dir;
  fs::path home;
  ThreadHome threads;
};

// Everything a switch may change, by path inside the home. The switch's own backup copies and the
// original-account record are kept on purpose whichever way it ends; the databases are compared
// by their rows.
struct HomeState {
  std::map<std::string, std::string> files;
  ThreadHome::Snapshot threads;
  bool operator==(const HomeState&) const = default;
};

bool kept_whatever_happens(const std::string& relative) {
  // Debris of a process killed mid-write, which nothing reads and no replay can know of: the
  // temporary sibling of an atomic replace ("wrenlow-tmp-..." here, "<name>.<uuid>.tmp" in the
  // thread history) and thread copies made before the thread journal named them.
  const std::string name = fs::path(relative).filename().string();
  if (name.rfind("wrenlow-tmp-", 0) == 0 || name.ends_with(".tmp")) return true;
  if (relative.rfind("backups-llm/threads-", 0) == 0) return true;
  return relative == std::string(CodexHomeLayout::kAccountLock) ||
         relative == "backups-llm/original-account.json" ||
         relative.rfind("backups-llm/config.toml.", 0) == 0 ||
         relative.rfind("backups-llm/auth.json.", 0) == 0 ||
         relative.rfind("state_5.sqlite", 0) == 0 || relative.rfind("thread_history_1.sqlite", 0) == 0;
}

HomeState state_of(const Fixture& f) {
  HomeState state;
  for (const auto& entry : fs::recursive_directory_iterator(f.home)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), f.home).generic_string();
    if (kept_whatever_happens(relative)) continue;
    state.files[relative] = wrenlow::testing::read_file(entry.path());
  }
  state.threads = f.threads.snapshot();
  // Rollouts by their place in the home, so that two fixtures compare.
  std::map<std::string, std::string> rollouts;
  for (const auto& [path, bytes] : state.threads.rollouts) {
    rollouts[fs::relative(path, f.home).generic_string()] = bytes;
  }
  state.threads.rollouts = std::move(rollouts);
  return state;
}

std::set<std::string> digests_of_every_file(const fs::path& home) {
  std::set<std::string> digests;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file()) digests.insert(sha256_hex(wrenlow::testing::read_file(entry.path())));
  }
  return digests;
}

// The login files as they stand: auth.json and whatever is parked.
std::set<std::string> login_digests(const fs::path& home) {
  std::set<std::string> digests;
  for (const fs::path& path : {home / CodexHomeLayout::kAuthJson, home / CodexHomeLayout::kPersonalAuth}) {
    if (fs::exists(path)) digests.insert(sha256_hex(wrenlow::testing::read_file(path)));
  }
  return digests;
}

using Work = std::function<void(const Fixture&)>;

std::vector<std::string> write_points(const Work& setup, const Work& work) {
  Fixture f;
  setup(f);
  std::vector<std::string> points;
  set_fault_hook([&](std::string_view name) -> Status<> {
    points.emplace_back(name);
    return Ok{};
  });
  work(f);
  set_fault_hook({});
  return points;
}

// `work` in a child process killed on the spot at its `n`-th write point.
void run_killed_at(const Fixture& f, std::size_t n, const Work& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::size_t seen = 0;
    set_fault_hook([&](std::string_view) -> Status<> {
      if (seen++ == n) ::kill(::getpid(), SIGKILL);
      return Ok{};
    });
    work(f);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "point " << n;
}

Status<> replay(const fs::path& home) {
  WRENLOW_TRY(auto config_lock, lock_codex_config_for_write());
  WRENLOW_TRY(auto account_lock, lock_account_switch(home));
  return recover_config_journal(home);
}

struct Scenario {
  std::string name;
  Work setup;
  Work work;
  // Kinds of write the kills must reach, or the test proves less than it claims.
  std::vector<std::string> reaches;
};

TEST(SwitchKillTest, ReplayAfterAKillAtAnyWritePointGivesTheBeforeOrAfterState) {
  const Work to_gateway = [](const Fixture& f) {
    auto done = apply_provider_config(f.home, gateway_template(), kToken, "kill-gw");
    if (!done.ok()) ADD_FAILURE() << done.error();
  };
  const Work to_own = [](const Fixture& f) {
    auto done = restore_own_account(f.home, kGatewayProviderId, "kill-own");
    if (!done.ok()) ADD_FAILURE() << done.error();
  };
  // Both park or return the login, write both journals and move thread rows. The provider name
  // grows towards the gateway, so those rollouts are replaced whole; on the way back the header
  // is rewritten in place.
  const std::vector<std::string> common = {"personal_auth.rename", "personal_auth.access_list",
                                           "config_journal.flush", "thread_journal.remove",
                                           "sqlite.commit", "atomic_write.rename"};
  std::vector<std::string> back = common;
  back.push_back("rollout.rewrite");
  const std::vector<Scenario> scenarios = {
      {"switch to the gateway", [](const Fixture&) {}, to_gateway, common},
      {"return to the own account", to_gateway, to_own, back},
  };

  std::size_t tried = 0;
  for (const Scenario& s : scenarios) {
    const std::vector<std::string> points = write_points(s.setup, s.work);
    const std::set<std::string> kinds(points.begin(), points.end());
    for (const std::string& needed : s.reaches) {
      EXPECT_TRUE(kinds.count(needed)) << s.name << " never reaches " << needed;
    }

    HomeState before, after;
    {
      Fixture reference;
      s.setup(reference);
      before = state_of(reference);
      s.work(reference);
      after = state_of(reference);
      ASSERT_NE(before, after) << s.name;
    }
    std::size_t ended_before = 0, ended_after = 0;
    for (std::size_t n = 0; n < points.size(); ++n) {
      SCOPED_TRACE(s.name + ", killed at " + points[n] + " (#" + std::to_string(n) + ")");
      Fixture f;
      s.setup(f);
      ASSERT_EQ(state_of(f), before);
      const std::set<std::string> logins = login_digests(f.home);

      run_killed_at(f, n, s.work);
      ++tried;
      Status<> replayed = replay(f.home);
      ASSERT_TRUE(replayed.ok()) << replayed.error();
      const HomeState recovered = state_of(f);
      const bool is_before = recovered == before;
      const bool is_after = recovered == after;
      EXPECT_TRUE(is_before || is_after);
      ended_before += is_before;
      ended_after += is_after;
      EXPECT_FALSE(fs::exists(f.home / CodexHomeLayout::kConfigJournal));

      const std::set<std::string> present = digests_of_every_file(f.home);
      for (const std::string& digest : logins) EXPECT_TRUE(present.count(digest)) << digest;

      ASSERT_TRUE(replay(f.home).ok());
      EXPECT_EQ(state_of(f), recovered);
    }
    std::cout << s.name << ": " << points.size() << " write points tried, " << ended_before
              << " replayed to the state before, " << ended_after << " to the state after\n";
    EXPECT_GT(ended_before, 0u);
    EXPECT_GT(ended_after, 0u);
  }
  std::cout << "write points tried in all: " << tried << "\n";
}

}  // namespace
}  // namespace wrenlow::codex_home
