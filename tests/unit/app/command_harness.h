// Calls one command through the real dispatcher and waits for its one answer, noting where it
// was answered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_services.h"
#include "app/dispatcher.h"
#include "app/executor.h"
#include "app/task_flags.h"
#include "base/path_text.h"
#include "fake_shell.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "support/temp_folder.h"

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
// A process table that lists nothing: commands that stop CC Switch first find none to end, so
// these tests never end a copy that another test on the machine started.
class NoProcesses final : public codex_home::ProcessControl {
 public:
  Result<std::vector<codex_home::SnapshotEntry>> snapshot() override {
    return std::vector<codex_home::SnapshotEntry>{};
  }
  Image query_image(std::uint32_t) override { return {}; }
  Result<int> end_tree(std::uint32_t) override { return 1; }
  std::uint32_t current_pid() override { return codex_home::system_process_control().current_pid(); }
};

class Harness {
 public:
  // Small pools that retire their threads quickly, unless a test asks for others.
  explicit Harness(ExecutorOptions options = {{8, 200ms}, {8, 200ms}}) : executor(std::make_unique<Executor>(options)) {
    // The ChatGPT app's files of this harness alone: its LOCALAPPDATA is a folder of its own.
    services.chatgpt.environment =
        [local = path_to_utf8(chatgpt_folder.path())](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return local;
      return std::nullopt;
    };
  }

  TaskState tasks;
  std::unique_ptr<Executor> executor;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  wrenlow::testing::SuffixedCredentialStore store;
  // The WeChat settings of this harness alone, under a lock of its own.
  wrenlow::testing::TempFolder weixin_folder;
  wrenlow::testing::TempFolder chatgpt_folder;
  PoisonableMutex<> weixin_lock;
  NoProcesses processes;
  CommandServices services{codex_home::CommandContext{store, processes, system_clock()}, weixin_desktop(),
                           chatgpt::ChatGptContext{}};

  // The WeChat connection of this harness: its settings and worker folder, this store.
  std::shared_ptr<connect::WeixinDesktop> weixin_desktop() {
    auto desktop = std::make_shared<connect::WeixinDesktop>();
    desktop->settings = connect::WeixinSettingsPlace{weixin_folder.path(), &weixin_lock};
    desktop->credentials = &store;
    return desktop;
  }

  // Starts one call without waiting for its answer, which goes to `sink`.
  bool start(std::string name, std::string json, CommandReply::Sink sink) {
    Dispatcher dispatcher(tasks, *executor, services);
    return dispatcher.invoke(
        Invocation{std::move(name), JsonPayload{std::move(json)}, CommandReply(std::move(sink)), app});
  }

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
    // Only a call that never answers is caught here: Secret Service round trips under the sanitizer
    // on a busy machine take seconds.
    if (f.wait_for(60s) != std::future_status::ready) {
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

// Holds whoever waits on it until it is opened, counting the waiters.
class Latch {
 public:
  void wait() {
    std::unique_lock lock(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // True once `count` are waiting at the same time (within a generous limit).
  bool wait_for_waiters(int count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }
  int waiting() {
    std::lock_guard lock(m_);
    return waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// Collects the answers of calls started with Harness::start.
class Answers {
 public:
  CommandReply::Sink sink() {
    return [this](CommandOutcome outcome) {
      std::lock_guard lock(m_);
      got_.push_back(std::move(outcome));
      cv_.notify_all();
    };
  }
  // Every answer once `count` have arrived (within a generous limit), else those that did.
  std::vector<CommandOutcome> wait_for(std::size_t count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return got_.size() >= count; });
    return got_;
  }
  std::size_t count() {
    std::lock_guard lock(m_);
    return got_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<CommandOutcome> got_;
};

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace wrenlow::app::testing
