// Switches killed at every write point of the whole transaction: config.toml, auth.json, the
// parked login and the files set aside, both journals, the thread rows and rollouts. A fresh
// process's replay must then leave the home exactly as it was before the switch or exactly as the
// switch leaves it (bytes and access modes), keep every login file that existed, leave no
// temporary file behind, and a second replay must change nothing. Replays are killed too.
//
// Each scenario is a ctest entry of its own, so that they run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "base/digest.h"
#include "base/fault_points.h"
#include "base/path_text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/config_switch_lock.h"
#include "codex_home/config/gateway_switch.h"
#include "integration/codex_home/config/switch_home.h"
#include "io/atomic_file.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::SwitchHome;

// The own login with the device key an older version left in auth.json instead of the personal key.
std::string legacy_auth() {
  std::string auth = testing::kOwnLogin;
  const std::string personal = "sk-personal";
  return auth.replace(auth.find(personal), personal.size(), "wl-dev-key-left-by-an-older-version");
}
const std::string kDeviceKeyAuth = "{\"ZAVAZU_API_KEY\":\"" + testing::kDeviceToken + "\"}";

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

struct FileState {
  std::string bytes;
  fs::perms mode;
  bool operator==(const FileState&) const = default;
};

// Everything a switch may change, by path inside the home, the parked logins' random names
// replaced by a placeholder. The switch's own backup copies and the original-account record are
// kept on purpose whichever way it ends; the databases are compared by their rows.
struct HomeState {
  std::map<std::string, std::vector<FileState>> files;
  testing::ThreadHome::Snapshot threads;
};

bool in_thread_copy_folder(const std::string& relative) {
  return relative.starts_with(std::string(CodexHomeLayout::kBackups) + "/" +
                              std::string(CodexHomeLayout::kThreadCopyPrefix));
}

bool is_temporary(const std::string& relative) {
  return path_to_utf8(path_from_utf8(relative).filename()).starts_with(io::kTemporaryPrefix);
}

bool kept_whatever_happens(const std::string& relative) {
  const std::string backups = std::string(CodexHomeLayout::kBackups) + "/";
  // Leftovers of killed writes are looked at on their own (`leftovers`).
  return in_thread_copy_folder(relative) || is_temporary(relative) || relative == CodexHomeLayout::kAccountLock ||
         relative == CodexHomeLayout::kOriginalAccount ||
         relative.starts_with(backups + std::string(CodexHomeLayout::kConfigToml) + ".") ||
         relative.starts_with(backups + std::string(CodexHomeLayout::kAuthJson) + ".") ||
         relative.starts_with(CodexHomeLayout::kStateDb) || relative.starts_with(CodexHomeLayout::kHistoryDb);
}

std::string placeholder(const std::string& relative) {
  return CodexHomeLayout::is_preserved_location(relative) ? CodexHomeLayout::preserved_location("*") : relative;
}

HomeState state_of(const SwitchHome& h) {
  HomeState state;
  for (const auto& entry : fs::recursive_directory_iterator(h.home)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), h.home).generic_string();
    if (kept_whatever_happens(relative)) continue;
    state.files[placeholder(relative)].push_back(
        {testing::read_file(entry.path()), fs::status(entry.path()).permissions() & fs::perms::all});
  }
  for (auto& [name, copies] : state.files) {
    std::sort(copies.begin(), copies.end(), [](const FileState& a, const FileState& b) { return a.bytes < b.bytes; });
  }
  state.threads = h.threads.snapshot();
  std::map<std::string, std::string> rollouts;
  for (const auto& [path, bytes] : state.threads.rollouts)
    rollouts[fs::relative(path, h.home).generic_string()] = bytes;
  state.threads.rollouts = std::move(rollouts);
  return state;
}

// The documents a replay puts back are written anew, owner-only like every file the switch
// writes; every other file, the login files above all, must have exactly the mode it had.
bool same_home(const HomeState& found, const HomeState& expected, bool rewrites_auth, std::string& why) {
  auto differs = [&](std::string text) {
    why = std::move(text);
    return false;
  };
  if (!(found.threads == expected.threads)) return differs("thread rows or rollouts differ");
  std::set<std::string> names;
  for (const auto& [name, copies] : found.files) names.insert(name);
  for (const auto& [name, copies] : expected.files) names.insert(name);
  for (const std::string& name : names) {
    auto f = found.files.find(name);
    auto e = expected.files.find(name);
    if (f == found.files.end() || e == expected.files.end() || f->second.size() != e->second.size()) {
      return differs(name + (f == found.files.end() ? " is missing" : " is extra or differs in number"));
    }
    // Rollouts the thread history puts back are written anew as well.
    const bool rewritten = name == CodexHomeLayout::kConfigToml ||
                           (rewrites_auth && name == CodexHomeLayout::kAuthJson) ||
                           name.starts_with(std::string(CodexHomeLayout::kSessions) + "/") ||
                           name.starts_with(std::string(CodexHomeLayout::kArchivedSessions) + "/");
    for (std::size_t i = 0; i < f->second.size(); ++i) {
      const FileState& a = f->second[i];
      const FileState& b = e->second[i];
      if (a.bytes != b.bytes) return differs(name + " has other bytes");
      if (a.mode != b.mode && !(rewritten && a.mode == kOwnerOnly)) return differs(name + " has another mode");
    }
  }
  return true;
}

std::set<std::string> digests_of_every_file(const fs::path& home) {
  std::set<std::string> digests;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file()) digests.insert(sha256_hex(testing::read_file(entry.path())));
  }
  return digests;
}

// The login files as they stand: auth.json and whatever is parked or set aside.
std::set<std::string> login_digests(const fs::path& home) {
  const CodexHomeLayout layout(home);
  std::set<std::string> digests;
  if (fs::exists(layout.auth_json())) digests.insert(sha256_hex(testing::read_file(layout.auth_json())));
  if (fs::exists(layout.managed_auth())) {
    for (const auto& entry : fs::directory_iterator(layout.managed_auth())) {
      if (entry.path().extension() == ".auth") digests.insert(sha256_hex(testing::read_file(entry.path())));
    }
  }
  return digests;
}

std::vector<std::string> leftovers_of_killed_writes(const fs::path& home) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const std::string relative = fs::relative(entry.path(), home).generic_string();
    if (is_temporary(relative) || in_thread_copy_folder(relative)) left.push_back(relative);
  }
  return left;
}

using Work = std::function<void(const SwitchHome&)>;

// Runs `work` in a child process killed on the spot at its `n`-th write point. True when the kill
// happened, false when the work ended before reaching that point.
bool run_killed_at(const SwitchHome& h, std::size_t n, const Work& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::size_t seen = 0;
    set_fault_hook([&](std::string_view) -> Status<> {
      if (seen++ == n) ::kill(::getpid(), SIGKILL);
      return Ok{};
    });
    work(h);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "point " << n;
  return false;
}

void must(const Status<>& done) {
  if (!done.ok()) ADD_FAILURE() << done.error();
}

const Work kNothing = [](const SwitchHome&) {};
const Work kToGateway = [](const SwitchHome& h) { must(testing::switch_to_gateway(h.home)); };
const Work kToOwn = [](const SwitchHome& h) { must(testing::switch_to_own(h.home)); };
// After the switch to the gateway, a login file of another kind appears in auth.json.
Work to_gateway_then(const std::string& auth) {
  return [auth](const SwitchHome& h) {
    must(testing::switch_to_gateway(h.home, "setup"));
    testing::write_file(CodexHomeLayout(h.home).auth_json(), auth);
    fs::permissions(CodexHomeLayout(h.home).auth_json(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  };
}
// Only the legacy clean-up the switch to the gateway starts with: a third state a kill may leave.
const Work kLegacyOnly = [](const SwitchHome& h) {
  auto config_lock = lock_codex_config_for_write();
  auto account_lock = lock_account_switch(h.home);
  ASSERT_TRUE(config_lock.ok() && account_lock.ok());
  auto cleaned = remove_legacy_gateway_key(h.home, "gw-legacy");
  if (!cleaned.ok()) ADD_FAILURE() << cleaned.error();
};

struct Scenario {
  std::string name;
  std::optional<std::string> auth;  // the starting home's auth.json
  Work setup;
  Work work;
  // Kinds of write the kills must reach, or the test proves less than it claims.
  std::vector<std::string> reaches;
  bool rewrites_auth = false;  // auth.json is written (and put back) whole, not moved
  Work midway;                 // for a switch of two transactions: where the first one ends
};

const std::vector<std::string> kMovesLogin = {"personal_auth.rename", "personal_auth.access_list"};
const std::vector<std::string> kEverySwitch = {"config_journal.flush", "thread_journal.remove", "sqlite.commit",
                                               "atomic_write.rename", "durable_remove.flush"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The provider name grows towards the gateway, so those rollouts are replaced whole; on the way
// back the header is rewritten in place.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"ToTheGatewayParkingTheLogin", testing::kOwnLogin, kNothing, kToGateway, kEverySwitch + kMovesLogin, false, {}},
      {"BackGivingTheLoginBack",
       testing::kOwnLogin,
       kToGateway,
       kToOwn,
       kEverySwitch + kMovesLogin + std::vector<std::string>{"rollout.rewrite", "personal_auth.remove_state"},
       false,
       {}},
      // auth.json holds an API key when the parked login comes back: it is set aside first.
      {"BackSettingAnApiKeyAside",
       testing::kOwnLogin,
       to_gateway_then(testing::kApiKeyOnly),
       kToOwn,
       kEverySwitch + kMovesLogin + std::vector<std::string>{"rollout.rewrite", "personal_auth.remove_state"},
       false,
       {}},
      // A login newer than the parked one stays; the parked one is set aside.
      {"BackKeepingANewerLogin",
       testing::kOwnLogin,
       to_gateway_then(testing::kNewerLogin),
       kToOwn,
       kEverySwitch + kMovesLogin + std::vector<std::string>{"rollout.rewrite", "personal_auth.remove_state"},
       false,
       {}},
      // Nothing parked, the device key of an older version in auth.json: the switch writes auth.json.
      {"BackWritingAuthJson",
       testing::kApiKeyOnly,
       to_gateway_then(kDeviceKeyAuth),
       kToOwn,
       kEverySwitch + std::vector<std::string>{"rollout.rewrite"},
       true,
       {}},
      // The legacy clean-up's own transaction, then the switch.
      {"ToTheGatewayAfterTheLegacyCleanUp", legacy_auth(), kNothing, kToGateway, kEverySwitch + kMovesLogin, true,
       kLegacyOnly},
  };
  return all;
}

struct KillCase {
  const Scenario* scenario;
  bool kill_replays;  // also kill the replays that follow, at every point of theirs in turn
};

void PrintTo(const KillCase& c, std::ostream* out) {
  *out << c.scenario->name << (c.kill_replays ? ", replays killed" : "");
}

class SwitchKillTest : public ::testing::TestWithParam<KillCase> {};

std::vector<std::string> write_points(const Scenario& s) {
  SwitchHome h(s.auth);
  s.setup(h);
  std::vector<std::string> points;
  {
    ScopedFaultHook hook([&](std::string_view name) -> Status<> {
      points.emplace_back(name);
      return Ok{};
    });
    s.work(h);
  }
  return points;
}

TEST_P(SwitchKillTest, ReplayGivesTheStateBeforeOrAfter) {
  const Scenario& s = *GetParam().scenario;
  const bool kill_replays = GetParam().kill_replays;
  const std::vector<std::string> points = write_points(s);
  const std::set<std::string> kinds(points.begin(), points.end());
  for (const std::string& needed : s.reaches) EXPECT_TRUE(kinds.count(needed)) << "never reaches " << needed;

  std::vector<HomeState> valid;  // before, [midway,] after
  for (const Work* end : {&kNothing, &s.midway, &s.work}) {
    if (!*end) continue;
    SwitchHome reference(s.auth);
    s.setup(reference);
    (*end)(reference);
    valid.push_back(state_of(reference));
  }
  std::string ignored;
  ASSERT_FALSE(same_home(valid.front(), valid.back(), s.rewrites_auth, ignored));

  // With the replays killed as well, a sample of the points suffices: every kill of a replay is a
  // kill at one of the same write points.
  const std::size_t stride = kill_replays ? std::max<std::size_t>(1, points.size() / 6) : 1;
  std::vector<std::size_t> ended(valid.size(), 0);
  std::vector<std::size_t> kills;
  for (std::size_t n = 0; n < points.size(); n += stride) kills.push_back(n);
  if (kills.back() != points.size() - 1) kills.push_back(points.size() - 1);
  std::size_t replays_killed = 0;
  for (std::size_t n : kills) {
    SCOPED_TRACE("killed at " + points[n] + " (#" + std::to_string(n) + ")");
    SwitchHome h(s.auth);
    s.setup(h);
    std::string why;
    ASSERT_TRUE(same_home(state_of(h), valid.front(), false, why)) << why;
    const std::set<std::string> logins = login_digests(h.home);

    ASSERT_TRUE(run_killed_at(h, n, s.work));
    if (kill_replays) {
      // The k-th replay is killed at its k-th point, until one runs to its end.
      std::size_t k = 0;
      while (run_killed_at(h, k, [](const SwitchHome& home) { must(testing::replay(home.home)); })) {
        ++replays_killed;
        ASSERT_LT(++k, 500u) << "the replays never end";
      }
    }
    Status<> replayed = testing::replay(h.home);
    ASSERT_TRUE(replayed.ok()) << replayed.error();

    const HomeState recovered = state_of(h);
    std::size_t match = valid.size();
    std::string differences;
    for (std::size_t i = 0; i < valid.size() && match == valid.size(); ++i) {
      if (same_home(recovered, valid[i], s.rewrites_auth, why)) match = i;
      differences += (differences.empty() ? "" : "; ") + why;
    }
    EXPECT_LT(match, valid.size()) << "neither before nor after: " << differences;
    if (match < valid.size()) ++ended[match];

    const CodexHomeLayout layout(h.home);
    EXPECT_FALSE(fs::exists(layout.config_journal()));
    EXPECT_FALSE(fs::exists(layout.thread_journal()));
    EXPECT_EQ(leftovers_of_killed_writes(h.home), std::vector<std::string>{});
    const std::set<std::string> present = digests_of_every_file(h.home);
    for (const std::string& digest : logins) EXPECT_TRUE(present.count(digest)) << "login lost: " << digest;

    ASSERT_TRUE(testing::replay(h.home).ok());
    EXPECT_TRUE(same_home(state_of(h), recovered, false, why)) << "a second replay changed " << why;
  }
  std::cout << s.name << ": " << points.size() << " write points, kills at every " << stride << ", " << replays_killed
            << " replays killed; ended before " << ended.front() << ", after " << ended.back() << "\n";
  EXPECT_GT(ended.front(), 0u);
  EXPECT_GT(ended.back(), 0u);
}

std::vector<KillCase> kill_cases() {
  std::vector<KillCase> cases;
  for (const Scenario& s : scenarios()) {
    cases.push_back({&s, false});
    cases.push_back({&s, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Switches, SwitchKillTest, ::testing::ValuesIn(kill_cases()),
                         [](const ::testing::TestParamInfo<KillCase>& param_info) {
                           const KillCase& c = param_info.param;
                           return c.scenario->name + (c.kill_replays ? "_ReplaysKilled" : "");
                         });

}  // namespace
}  // namespace wrenlow::codex_home
