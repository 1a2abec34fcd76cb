// What a call of the prompt runner needs around it in a test: a loopback gateway whose usage
// check answers `usage_body`, the settings pointing at it, short time constants, the bridge's
// connection slot and state, a stop flag, and a reply sender that records what it sends.
#pragma once

#include <string>
#include <vector>

#include "connect/app_server/prompt_runner.h"
#include "fakes/responses_api/fake_responses_api.h"

namespace wrenlow::connect::testing {

struct PromptHarness {
  PromptHarness() {
    gateway.set_handler([this](const wrenlow::testing::FakeResponsesApi::Request& request)
                            -> std::optional<wrenlow::testing::FakeResponsesApi::Answer> {
      if (request.path != "/api/me/usage") return std::nullopt;
      wrenlow::testing::FakeResponsesApi::Answer answer;
      answer.body = usage_body;
      return answer;
    });
    settings.codexGatewayBaseUrl = gateway.base_url();
    settings.codexApiKey = "device-key";
  }
  PromptHarness(const PromptHarness&) = delete;
  PromptHarness& operator=(const PromptHarness&) = delete;

  Status<ErrorChain> run(const std::string& prompt, const CodexRunConfig& config, const std::string& peer) {
    return run_codex_prompt(prompt, send, settings, config, slot, state, peer, stop, times);
  }

  wrenlow::testing::FakeResponsesApi gateway;
  std::string usage_body = R"({"monthly_remaining_calls":5})";
  records::WeixinConnectSettings settings;
  PromptRunnerTimes times;
  ConnectionSlot slot;
  records::ConnectState state;
  StopFlag stop;
  std::vector<std::string> sent;
  SendReply send = [this](const std::string& text) -> std::optional<Status<ErrorChain>> {
    sent.push_back(text);
    return Status<ErrorChain>{};
  };
};

}  // namespace wrenlow::connect::testing
