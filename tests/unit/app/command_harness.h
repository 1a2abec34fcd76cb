// Calls one command through the real dispatcher and waits for its one answer, noting where it
// was answered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/command_services.h"
#include "app/dispatcher.h"
#include "app/executor.h"
#include "app/task_flags.h"
#include "fake_shell.h"
#include "fakes/credentials/suffixed_credential_store.h"

namespace wrenlow::app::testing {

using namespace std::chrono_literals;

struct Answer {
  bool handled = false;
  bool ok = false;
  std::string json;
  bool answered_before_return = false;
  bool answered_on_calling_thread = false;
};

// Calls one command through the real dispatcher and waits for its one answer. The credential
// commands use entries of this harness alone, so that parallel test processes never meet; the
// neighbouring subsystems are the program's own until a test puts in its doubles.
class Harness {
 public:
  TaskState tasks;
  std::unique_ptr<Executor> executor =
      std::make_unique<Executor>(ExecutorOptions{{8, 200ms}, {8, 200ms}});
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  wrenlow::testing::SuffixedCredentialStore store;
  CommandServices services{codex_home::CommandContext{store, codex_home::system_process_control(), system_clock(),
                                                      {}, {}}};

  Answer call(std::string name, CommandPayload payload) {
    Dispatcher dispatcher(tasks, *executor, services);
    auto answered = std::make_shared<std::promise<CommandOutcome>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    const std::thread::id caller = std::this_thread::get_id();
    auto on_caller = std::make_shared<std::atomic<bool>>(false);
    CommandReply reply([answered, answers, caller, on_caller](CommandOutcome outcome) {
      if (answers->fetch_add(1) == 0) {
        on_caller->store(std::this_thread::get_id() == caller);
        answered->set_value(std::move(outcome));
      }
    });
    Answer a;
    a.handled = dispatcher.invoke(Invocation{std::move(name), std::move(payload), std::move(reply), app});
    if (!a.handled) {
      EXPECT_EQ(answers->load(), 0) << "a declined call is not answered";
      return a;
    }
    a.answered_before_return = answers->load() == 1;
    auto f = answered->get_future();
    if (f.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return a;
    }
    CommandOutcome outcome = f.get();
    a.ok = outcome.ok;
    a.json = outcome.json;
    a.answered_on_calling_thread = on_caller->load();
    return a;
  }
  Answer call(std::string name, std::string json) { return call(std::move(name), JsonPayload{std::move(json)}); }
};

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace wrenlow::app::testing
