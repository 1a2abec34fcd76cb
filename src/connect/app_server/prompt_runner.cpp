#include "connect/app_server/prompt_runner.h"

#include "connect/connect_state.h"

#include "base/text.h"
#include "connect/app_server/codex_conversation.h"
#include "connect/app_server/codex_processes.h"
#include "connect/app_server/gateway_quota.h"

namespace wrenlow::connect {
namespace {

Status<ErrorChain> send(const SendReply& send_reply, const std::string& text) {
  auto sent = send_reply(text);
  if (!sent) return err(ErrorChain(std::string(kStoppedText)));
  return std::move(*sent);
}

// The thread step: the remembered thread, else a new one when it cannot be resumed.
Result<std::string, ErrorChain> thread_for(AppServerConnection& connection, records::ConnectState& state,
                                           std::string_view sender_id, const StopCheck& stop) {
  std::optional<std::string> remembered;
  if (auto it = state.threadIds.find(std::string(sender_id)); it != state.threadIds.end()) remembered = it->second;
  auto thread = ensure_codex_thread(connection, remembered, stop);
  if (thread || !remembered || thread.error().is_stopped()) return thread;
  const std::string first = thread.error().plain_text();
  state.threadIds.erase(std::string(sender_id));
  auto fresh = ensure_codex_thread(connection, std::nullopt, stop);
  if (fresh || fresh.error().is_stopped()) return fresh;
  // The first failure's words are quoted in the new outer message.
  return err(told_by_codex(std::move(fresh).error().wrapped("恢复原会话失败（" + first + "），新建会话也失败")));
}

// Steps 2 to 5: the reply text of the app-server, or why there is none.
Result<std::string, ErrorChain> answer_through_app_server(std::string_view prompt, const CodexRunConfig& config,
                                                          ConnectionSlot& slot, records::ConnectState& state,
                                                          std::string_view sender_id, const StopFlag& stop,
                                                          const PromptRunnerTimes& times) {
  if (!slot || !slot->alive) {
    WRENLOW_TRY(AppServerConnection started,
                start_app_server(config, StopCheck{&stop, times.start_cadence}, times.limits));
    slot = std::move(started);  // a dead connection it replaces ends its child
  }
  const StopCheck turn_stop{&stop, times.turn_tick};
  WRENLOW_TRY(std::string thread_id, thread_for(*slot, state, sender_id, turn_stop));
  remember_thread_id(state, sender_id, thread_id);
  WRENLOW_TRY(CodexTurnResult result, run_codex_turn(*slot, thread_id, prompt, turn_stop));
  return std::move(result.text);
}

}  // namespace

Status<ErrorChain> run_codex_prompt(std::string_view prompt, const SendReply& send_reply,
                                    const records::WeixinConnectSettings& settings, const CodexRunConfig& config,
                                    ConnectionSlot& slot, records::ConnectState& state, std::string_view sender_id,
                                    const StopFlag& stop, const PromptRunnerTimes& times,
                                    const std::filesystem::path& gateway_ca_file) {
  if (gateway_quota_exhausted(settings, times.quota_limit, StopCheck{&stop, times.turn_tick}, gateway_ca_file)) {
    return send(send_reply, std::string(kQuotaReplyText));
  }
  if (stop.is_requested()) return err(ErrorChain(std::string(kStoppedText)));

  std::string reply;
  auto answered = answer_through_app_server(prompt, config, slot, state, sender_id, stop, times);
  if (answered) {
    reply = std::move(*answered);
  } else if (answered.error().is_stopped()) {
    // The abandoned turn may still have messages in the pipe: this connection is not reused.
    slot.reset();
    return err(ErrorChain(std::string(kStoppedText)));
  } else if (answered.error().kind() == FailureKind::kQuotaExhausted) {
    reply = std::string(kQuotaReplyText);
  } else {
    const ErrorChain first = std::move(answered).error();
    slot.reset();
    auto exec = run_codex_exec(config, prompt, StopCheck{&stop, times.turn_tick}, times.exec_limit);
    if (exec) {
      reply = std::move(exec->text);
    } else if (exec.error().is_stopped()) {
      return err(ErrorChain(std::string(kStoppedText)));
    } else if (exec.error().kind() == FailureKind::kQuotaExhausted) {
      reply = std::string(kQuotaReplyText);
    } else {
      return err(std::move(exec).error().wrapped("Codex app-server 处理失败：" + first.plain_text()));
    }
  }
  std::string text(trim_white_space(reply));
  if (text.empty()) text = std::string(kEmptyAnswerText);
  return send(send_reply, text);
}

}  // namespace wrenlow::connect
