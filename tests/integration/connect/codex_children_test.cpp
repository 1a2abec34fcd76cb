// The Codex children and the turn's stop tick as the operating system sees them: a worker killed
// outright takes its app-server and its exec run with it, and a silent turn sleeps in waits of
// 200 ms between its looks at the stop flag. Linux: the kill and the counts come from /proc.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "connect/app_server/codex_processes.h"
#include "connect/app_server/prompt_runner.h"
#include "fakes/app_server/prompt_harness.h"
#include "unit/connect/scripted_home.h"

namespace wrenlow::connect {
namespace {

using Json = nlohmann::json;
using testing::initialized_then;
using testing::ScriptedHome;
using namespace std::chrono_literals;

// A worker killed outright takes its Codex children with it: a turn left running would go on
// changing files while the next start runs the same message again. The scripted app-server hangs
// without reading its input, so only the tie to the worker can end it. (Windows: every child sits
// in a job that ends with its owner.)
TEST(CodexChildren, TheAppServerAndTheExecRunEndWithAKilledWorker) {
  ScriptedHome home;
  home.script(initialized_then(Json::array({{{"hang", true}}})));
  home.script_exec(Json::array({{{"hang", true}}}));
  const pid_t worker = ::fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    auto connection = start_app_server(home.config(), StopCheck{}, AppServerLimits{});
    if (!connection) ::_exit(1);
    (void)run_codex_exec(home.config(), "p", StopCheck{}, 60s);
    ::_exit(0);
  }
  const auto children = [&] {
    std::vector<pid_t> pids;
    std::ifstream in(home.dir() / "pids.txt");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (children().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(children().size(), 2u) << "the app-server and the exec run were not both started";
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(worker, &status, 0), worker);
  const auto ended = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
  };
  for (const pid_t child : children()) {
    const auto by = std::chrono::steady_clock::now() + 5s;
    while (!ended(child) && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended(child)) << "child " << child << " outlived its worker";
    ::kill(child, SIGKILL);
  }
}

// How many times a thread went to sleep so far (each wait for the app-server's output that runs
// out is one).
long sleeps_of(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return -1;
}

// While a turn is silent the runner looks at the stop flag once every 200 ms, each look ending one
// wait for the app-server's output. Counted over about 2 s of silence with the product's own
// times, and judged against the time that really passed between the two counts: a loaded machine
// may wake the runner late (fewer looks) or this thread late (a longer window), never a wait early.
// A 2 s tick gives at most two looks, a 100 ms tick twice as many as allowed, a busy loop hundreds.
TEST(PromptRunnerTick, ASilentTurnLooksAtTheStopFlagEvery200Milliseconds) {
  testing::PromptHarness h;
  ScriptedHome home;
  home.script(initialized_then(Json::array({
      {{"expect", "thread/start"}},
      {{"reply", {{"thread", {{"id", "t"}}}}}},
      {{"expect", "turn/start"}},
      {{"send", R"({"id":$ID,"result":{"turnId":"u"}})"}},
      {{"hang", true}},
  })));
  std::atomic<pid_t> runner{0};
  auto run = std::async(std::launch::async, [&] {
    runner = ::gettid();
    return h.run("p", home.config(), "peer-1");
  });
  const auto turn_started = [&] {
    for (const Json& line : home.received()) {
      if (line.value("method", "") == "turn/start") return true;
    }
    return false;
  };
  for (int i = 0; i < 1000 && !turn_started(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(turn_started());
  std::this_thread::sleep_for(300ms);  // the turn's id has been read; only silence follows
  const auto from = std::chrono::steady_clock::now();
  const long before = sleeps_of(runner);
  std::this_thread::sleep_for(2000ms);
  const long looks = sleeps_of(runner) - before;
  const long window_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
  h.stop.request();
  auto outcome = run.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().plain_text(), "微信连接已停止");
  EXPECT_TRUE(h.sent.empty());
  // Each wait may end up to 300 ms late; none ends before its 200 ms (a few other sleeps allowed).
  EXPECT_GE(looks, window_ms / 500) << "the stop flag is looked at less often than every 200 ms, over " << window_ms
                                    << " ms";
  EXPECT_LE(looks, window_ms / 200 + 4) << "the stop flag is looked at more often than every 200 ms, over " << window_ms
                                        << " ms";
}

}  // namespace
}  // namespace wrenlow::connect
