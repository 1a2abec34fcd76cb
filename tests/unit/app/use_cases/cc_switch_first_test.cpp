// Every use case that touches the Codex home or the ChatGPT app ends CC Switch first: a failure to
// end it is the answer and nothing after it runs; the ChatGPT app is closed only after it. Over a
// process table that records each scan, a ChatGPT context that records being consulted, and the
// session's real Secret Service under entries of this test alone.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/use_cases/chatgpt_app.h"
#include "app/use_cases/codex_config_write.h"
#include "codex_home/config/credential_store.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "platform/environment.h"

namespace wrenlow::app::use_cases {
namespace {

constexpr const char* kToken = "wl-dev-key-0123456789abcdef";

// A process table in which looking for CC Switch is a recorded step that finds none, or fails the
// way a system that refuses the snapshot does.
class RecordedProcesses final : public codex_home::ProcessControl {
 public:
  explicit RecordedProcesses(std::vector<std::string>& steps) : steps_(steps) {}
  bool refuse = false;

  Result<std::vector<codex_home::SnapshotEntry>> snapshot() override {
    steps_.push_back("scan CC Switch");
    if (refuse) return err(std::string("Access is denied. (os error 5)"));
    return std::vector<codex_home::SnapshotEntry>{};
  }
  Image query_image(std::uint32_t) override { return {}; }
  Result<int> end_tree(std::uint32_t) override { return 1; }
  std::uint32_t current_pid() override { return 1; }

 private:
  std::vector<std::string>& steps_;
};

records::WriteRealCodexConfigInput gateway_input() {
  records::WriteRealCodexConfigInput input;
  input.gateway_base_url = "https://127.0.0.1:18443/v1";
  input.model = "gpt-6-moss";
  input.provider = "Wrenlow";
  input.device_token = kToken;
  input.allow_real_write = true;
  return input;
}

template <class T>
std::string answer_of(const Result<T>& outcome) {
  return outcome.ok() ? "ok" : outcome.error();
}

TEST(CcSwitchFirst, EachUseCaseEndsCcSwitchBeforeItTouchesAnything) {
  ASSERT_TRUE(platform::environment_variable("DBUS_SESSION_BUS_ADDRESS").has_value())
      << "run the tests through scripts/with-test-services";
  std::vector<std::string> steps;
  wrenlow::testing::SuffixedCredentialStore store;
  records::PersistedSessionRecord login;
  login.session = {"user-1", "device-1", kToken, "wl-d…def", std::nullopt};
  ASSERT_TRUE(codex_home::save_persisted_session(login, store).ok());
  RecordedProcesses processes(steps);
  ManualClock clock;
  const codex_home::CommandContext codex_home{store, processes, clock};
  ProgramStops stops;
  // A ChatGPT app that will not close: the config writes end there, before anything is written.
  stops.close_chatgpt_for_config_write = [&] {
    steps.push_back("close ChatGPT");
    return Status<>(err(std::string("无法结束 ChatGPT，配置未写入，请重试。")));
  };
  chatgpt::ChatGptContext chatgpt;
  chatgpt.environment = [&](std::string_view) -> std::optional<std::string> {
    if (steps.empty() || steps.back() != "ChatGPT consulted") steps.push_back("ChatGPT consulted");
    return std::nullopt;
  };
  const chatgpt::ProgressEvents no_events;

  using Run = std::function<std::string()>;
  struct Case {
    const char* what;
    Run run;
  };
  const std::vector<Case> use_cases = {
      {"configuration write", [&] { return answer_of(write_real_codex_config(gateway_input(), codex_home, stops)); }},
      {"back to the own account", [&] { return answer_of(switch_codex_to_own_account(codex_home, stops)); }},
      {"install", [&] { return answer_of(install_codex_app(chatgpt, codex_home, no_events, "request-1", false)); }},
      {"update",
       [&] {
         return answer_of(update_codex_app(chatgpt, codex_home, no_events, "request-1", {1, 2, "C:/x"}));
       }},
      {"open", [&] { return answer_of(open_codex_app(chatgpt, codex_home)); }},
  };
  const std::vector<std::vector<std::string>> after_the_scan = {
      {"scan CC Switch", "close ChatGPT"},     {"scan CC Switch", "close ChatGPT"},
      {"scan CC Switch", "ChatGPT consulted"}, {"scan CC Switch", "ChatGPT consulted"},
      {"scan CC Switch", "ChatGPT consulted"},
  };
  for (std::size_t i = 0; i < use_cases.size(); ++i) {
    SCOPED_TRACE(use_cases[i].what);
    steps.clear();
    processes.refuse = true;
    EXPECT_EQ(use_cases[i].run(), "检查 CC Switch 进程失败: Access is denied. (os error 5)");
    EXPECT_EQ(steps, std::vector<std::string>{"scan CC Switch"});

    steps.clear();
    processes.refuse = false;
    (void)use_cases[i].run();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 2), after_the_scan[i]);
  }
}

}  // namespace
}  // namespace wrenlow::app::use_cases
