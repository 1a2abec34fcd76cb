// Round trip of one command call through the dispatcher: a synchronous command answered on the
// calling thread, and an asynchronous one that goes through a task and the blocking pool.
// Prints the median of many calls in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/command_services.h"
#include "app/dispatcher.h"
#include "app/executor.h"
#include "app/task_flags.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace wrenlow::app;

double median_us(Dispatcher& dispatcher, const char* command, const char* args, int rounds) {
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    std::promise<void> done;
    auto answered = done.get_future();
    const auto start = Clock::now();
    CommandReply reply([&done](CommandOutcome) { done.set_value(); });
    if (!dispatcher.invoke(Invocation{command, JsonPayload{args}, std::move(reply), nullptr})) {
      std::fprintf(stderr, "%s was not handled\n", command);
      return -1;
    }
    answered.wait();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  TaskState tasks;
  Executor executor;
  const CommandServices services = program_command_services();
  Dispatcher dispatcher(tasks, executor, services);
  const int rounds = 20000;
  // Warm both pools so thread start-up is not measured.
  median_us(dispatcher, "stable_device_id", "{}", 100);
  const double sync_us = median_us(dispatcher, "set_self_update_active", R"({"active":false})", rounds);
  const double async_us = median_us(dispatcher, "load_saved_login_password", R"({"identifier":"a@b.c"})", rounds);
  std::printf("sync command round trip (set_self_update_active): median %.2f us\n", sync_us);
  std::printf("async command round trip via task and blocking pool (load_saved_login_password): median %.2f us\n",
              async_us);
  return sync_us < 0 || async_us < 0 ? 1 : 0;
}
