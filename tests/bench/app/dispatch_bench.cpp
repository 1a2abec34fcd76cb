// What dispatching a command costs, apart from its body: commands that do nothing, sent through
// the real dispatcher and executor on each path a command can take, from the call to its one answer.
// Prints the median and the 99th percentile of many calls in microseconds.
//
//   app_dispatch_bench [--rounds N]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/command_call.h"
#include "app/command_services.h"
#include "app/dispatcher.h"
#include "app/executor.h"
#include "app/task_flags.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace wrenlow::app;

CommandAnswer nothing_here(CommandCall&) { return answer(Null{}); }
CommandAnswer nothing_on_the_pool(CommandCall& call) {
  return call.blocking([]() -> wrenlow::Status<> { return wrenlow::Ok{}; });
}
// The argument decoding every command with arguments does, then nothing.
CommandAnswer decode_one_flag(CommandCall& call) {
  auto args = call.args(Arg<bool>{"active"});
  if (!args) return fail(args.error());
  return answer(Null{});
}

constexpr std::array<CommandEntry, 4> kNothing{{
    {"sync_nothing", CommandKind::Sync, "", &nothing_here},
    {"sync_decode_flag", CommandKind::Sync, "", &decode_one_flag},
    {"async_nothing", CommandKind::Async, "", &nothing_here},
    {"async_pool_nothing", CommandKind::AsyncPool, "失败: {}", &nothing_on_the_pool},
}};

struct Figures {
  double median_us = -1;
  double p99_us = -1;
};

Figures measure(Dispatcher& dispatcher, const char* command, const char* args, int rounds) {
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    std::promise<void> done;
    auto answered = done.get_future();
    const auto start = Clock::now();
    CommandReply reply([&done](CommandOutcome) { done.set_value(); });
    if (!dispatcher.invoke(Invocation{command, JsonPayload{args}, std::move(reply), nullptr})) {
      std::fprintf(stderr, "%s was not handled\n", command);
      return {};
    }
    answered.wait();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  TaskState tasks;
  Executor executor;
  const CommandServices services = program_command_services();
  Dispatcher dispatcher(tasks, executor, services, kNothing);

  struct Row {
    const char* command;
    const char* args;
    const char* path;
  };
  const Row rows[] = {
      {"sync_nothing", "{}", "sync, on the calling thread"},
      {"sync_decode_flag", R"({"active":false})", "sync, one flag argument decoded"},
      {"async_nothing", "{}", "async, through a task"},
      {"async_pool_nothing", "{}", "async, through a task and a blocking job"},
  };
  // Warm every path (and both pools, so that starting their threads is not measured).
  for (const Row& row : rows) measure(dispatcher, row.command, row.args, 200);
  std::printf("command dispatch, %d calls each, commands that do nothing\n", rounds);
  int failed = 0;
  for (const Row& row : rows) {
    const Figures f = measure(dispatcher, row.command, row.args, rounds);
    if (f.median_us < 0) {
      ++failed;
      continue;
    }
    std::printf("  %-42s median %8.2f us   p99 %8.2f us\n", row.path, f.median_us, f.p99_us);
  }
  return failed == 0 ? 0 : 1;
}
