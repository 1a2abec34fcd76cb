// The bridge's own cost of one prompt: `run_codex_prompt` against a scripted app-server that
// answers every request at once and a loopback gateway that answers the usage check at once, so
// what is measured is the client's side (quota request, thread request, turn, reply). Goal: at
// most 5 ms per prompt.
//
//   build/<preset>/tests/bench/connect/connect_prompt_bench [prompts]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/connect/timing_summary.h"
#include "connect/app_server/codex_conversation.h"
#include "connect/app_server/codex_processes.h"
#include "connect/app_server/gateway_quota.h"
#include "connect/app_server/prompt_runner.h"
#include "fakes/responses_api/fake_responses_api.h"

namespace fs = std::filesystem;
using namespace wrenlow;
using namespace wrenlow::connect;
using Steady = std::chrono::steady_clock;
using bench::print;
using bench::summarize;

namespace {

template <class F>
std::vector<double> time_each(int count, F&& step) {
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto begin = Steady::now();
    step(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - begin).count());
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  const int prompts = argc > 1 ? std::atoi(argv[1]) : 500;
  const fs::path home =
      fs::temp_directory_path() / ("wrenlow-prompt-bench-" + std::to_string(Steady::now().time_since_epoch().count()));
  fs::create_directories(home);
  std::ofstream(home / "scenario.json") << nlohmann::json::array({{{"serve", "the answer"}}}).dump();

  testing::FakeResponsesApi gateway;
  gateway.set_handler([](const testing::FakeResponsesApi::Request&) {
    testing::FakeResponsesApi::Answer answer;
    answer.body = R"({"monthly_remaining_calls":100})";
    return std::optional(answer);
  });
  records::WeixinConnectSettings settings;
  settings.codexGatewayBaseUrl = gateway.base_url();
  settings.codexApiKey = "device-key";
  const CodexRunConfig config{WRENLOW_FAKE_APP_SERVER, home, home, "", "danger-full-access"};

  ConnectionSlot slot;
  records::ConnectState state;
  StopFlag stop;
  std::size_t replies = 0;
  const SendReply send = [&](const std::string&) -> std::optional<Status<ErrorChain>> {
    ++replies;
    return Status<ErrorChain>{};
  };
  // The first prompt starts the app-server; it is not part of the steady cost.
  if (!run_codex_prompt("warm up", send, settings, config, slot, state, "peer", stop).ok()) {
    std::fprintf(stderr, "the first prompt failed\n");
    return 1;
  }

  bool failed = false;
  const auto whole = time_each(prompts, [&](int i) {
    failed |= !run_codex_prompt("prompt " + std::to_string(i), send, settings, config, slot, state,
                                "peer-" + std::to_string(i % 20), stop)
                   .ok();
  });
  const auto quota = time_each(prompts, [&](int) { failed |= gateway_quota_exhausted(settings); });
  const auto conversation = time_each(prompts, [&](int i) {
    auto thread = ensure_codex_thread(*slot, state.threadIds["peer-" + std::to_string(i % 20)]);
    failed |= !thread.ok() || !run_codex_turn(*slot, *thread, "p").ok();
  });
  slot.reset();
  std::error_code ec;
  fs::remove_all(home, ec);
  if (failed || replies != static_cast<std::size_t>(prompts) + 1) {
    std::fprintf(stderr, "a prompt failed\n");
    return 1;
  }
  std::printf("%d prompts, scripted app-server answering at once, loopback gateway\n", prompts);
  print("run_codex_prompt, whole", summarize(whole));
  print("  of it: gateway quota check (new client)", summarize(quota));
  print("  of it: thread/resume + turn on the pipe", summarize(conversation));
  std::printf("goal: at most 5 ms per prompt\n");
  return 0;
}
