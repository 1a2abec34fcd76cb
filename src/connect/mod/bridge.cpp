#include "connect/mod/bridge.h"

#include <system_error>
#include <variant>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "connect/connect_state.h"
#include "connect/mod/bridge_waits.h"
#include "connect/weixin/ilink_client.h"
#include "connect/weixin_settings.h"

namespace wrenlow::connect {
namespace {

using records::ConnectState;
using records::WeixinConnectSettings;
using records::WeixinMessage;

constexpr std::size_t kMaxPeerBytes = 512;
constexpr std::size_t kMaxContextTokenBytes = 16384;
constexpr std::size_t kMaxItems = 64;
constexpr std::size_t kMaxTextCharacters = 20000;

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

enum class Next { kMessage, kEndOfBatch };

// One bridge run: what start-up built, and the connection kept between prompts.
struct Run {
  const std::filesystem::path& app_data;
  WeixinConnectSettings settings;
  const StopFlag& stop;
  WeixinStatusHolder& status;
  const BridgeTimes& times;
  const NetworkRoutes& routes;
  WeixinApiClient client;
  std::filesystem::path state_path;
  // Its cursor stays the one the running batch was polled with until the batch is finished: a
  // worker killed in the middle of a batch polls it again, and the marks skip what was handled.
  ConnectState state;
  CodexRunConfig run_config;
  ConnectionSlot slot;
  // What the file holds since the last write in this batch.
  std::optional<ConnectState> written_in_batch;

  Status<ErrorChain> save() {
    if (auto written = write_connect_state(state_path, state); !written) return err(ErrorChain(written.error()));
    written_in_batch = state;
    return {};
  }
  // The same bytes again would only cost another flush.
  Status<ErrorChain> save_if_changed() {
    if (written_in_batch && *written_in_batch == state) return {};
    return save();
  }

  // Waited for without the stop watch; the outcome is not looked at.
  void reply_unwatched(const WeixinMessage& message, const std::string& text) {
    (void)send_weixin_reply(client, message.from_user_id, text, message.context_token);
  }

  Result<Next, ErrorChain> handle(const WeixinMessage& message) {
    if (stop.is_requested()) return Next::kEndOfBatch;
    if (message.from_user_id.size() > kMaxPeerBytes || message.context_token.size() > kMaxContextTokenBytes ||
        message.item_list.size() > kMaxItems) {
      set_status_malformed_message(status);
      return Next::kMessage;
    }
    if (message.message_type != 0 && message.message_type != 1) return Next::kMessage;
    if (trim_white_space(message.from_user_id).empty()) return Next::kMessage;
    if (message.create_time_ms > 0) {
      const auto now = static_cast<std::int64_t>(now_unix_ms(status.clock()));
      const std::int64_t age = now > message.create_time_ms ? now - message.create_time_ms : 0;
      if (age > times.max_age_ms) return Next::kMessage;
    }
    const std::string key = processed_message_key(message);
    if (is_processed_key(state, key)) return Next::kMessage;
    const std::optional<std::string> text = message_text(message);
    if (!text) {
      remember_processed_key(state, key);
      return Next::kMessage;
    }
    if (character_count(*text) > kMaxTextCharacters) {
      reply_unwatched(message, std::string(kTooLongReply));
      remember_processed_key(state, key);
      WRENLOW_TRY_STATUS(save());
      return Next::kMessage;
    }
    if (trim_white_space(message.context_token).empty()) {
      set_status_missing_context_token(status);
      remember_processed_key(state, key);
      return Next::kMessage;
    }

    const WeixinReply thinking{&client, message.from_user_id, std::string(kThinkingReply), message.context_token};
    SendReplyOutcome notice = send_reply_until_stopped(thinking, stop);
    if (std::holds_alternative<ReplyStopped>(notice)) {
      slot.reset();
      return Next::kEndOfBatch;
    }
    if (const auto& sent = std::get<ReplySent>(notice).result; !sent) set_status_notice_failed(status, sent.error());
    remember_context_token(state, message.from_user_id, message.context_token);

    // Once an answer (or the failure text) is ready, the message is marked and saved before its
    // first chunk goes out: a kill from then on may cost the unsent rest of that answer, but never
    // runs the Codex task a second time. A kill while the task itself runs leaves it unmarked.
    bool marked = false;
    std::optional<ErrorChain> save_failure;
    const auto mark_and_save = [&]() -> bool {
      if (marked) return true;
      remember_processed_key(state, key);
      marked = true;
      if (auto saved = save(); !saved) {
        save_failure = std::move(saved).error();
        return false;
      }
      return true;
    };
    // The runner sends its answer (or the quota text) itself, giving way to a stop.
    const SendReply send = [&](const std::string& reply) -> std::optional<Status<ErrorChain>> {
      if (!mark_and_save()) return Status<ErrorChain>(err(ErrorChain(*save_failure)));
      SendReplyOutcome outcome =
          send_reply_until_stopped(WeixinReply{&client, message.from_user_id, reply, message.context_token}, stop);
      if (std::holds_alternative<ReplyStopped>(outcome)) return std::nullopt;
      return std::get<ReplySent>(std::move(outcome)).result;
    };
    Status<ErrorChain> answered = run_codex_prompt(*text, send, settings, run_config, slot, state, message.from_user_id,
                                                   stop, times.prompt, routes.gateway_ca_file);
    if (save_failure) return err(std::move(*save_failure));
    if (stop.is_requested()) {
      slot.reset();
      return Next::kEndOfBatch;
    }
    if (!answered) {
      slot.reset();
      const std::string shown = reply_error_text(answered.error(), settings);
      if (!mark_and_save()) return err(std::move(*save_failure));
      reply_unwatched(message, "这次处理没有完成：" + shown);
      set_status_message_failed(status, shown, message.from_user_id);
    } else {
      remember_processed_key(state, key);
      set_status_message_processed(status, message.from_user_id);
    }
    WRENLOW_TRY_STATUS(save_if_changed());
    return Next::kMessage;
  }

  // The poll loop; true when it left because of the stop flag or an expired session.
  Status<ErrorChain> poll_until_stopped() {
    std::uint64_t timeout_ms = times.first_poll_timeout_ms;
    for (;;) {
      if (stop.is_requested()) return {};
      PollOutcome polled = poll_weixin_updates(client, state.getUpdatesBuf, timeout_ms, stop);
      if (std::holds_alternative<PollStopped>(polled)) return {};
      if (auto* failed = std::get_if<PollFailed>(&polled)) {
        if (failed->error.kind() == FailureKind::kSessionExpired) {
          set_status_expired(status);
          return {};
        }
        set_status_retrying(status, failed->error);
        if (sleep_until_stopped(times.retry_pause, stop) == SleepOutcome::kStopped) return {};
        continue;
      }
      const records::WeixinUpdates& updates = std::get<PollUpdates>(polled).updates;
      if (updates.longpolling_timeout_ms != 0) timeout_ms = updates.longpolling_timeout_ms;
      written_in_batch.reset();
      for (const WeixinMessage& message : updates.msgs) {
        WRENLOW_TRY(const Next next, handle(message));
        if (next == Next::kEndOfBatch) break;
      }
      // The batch's own cursor comes with the save at its end, also when a stop cut it short: a
      // stop gives up the rest of its batch, a kill (no save here) polls the batch again.
      if (!updates.get_updates_buf.empty()) state.getUpdatesBuf = updates.get_updates_buf;
      WRENLOW_TRY_STATUS(save_if_changed());
    }
  }
};

}  // namespace

Result<std::filesystem::path, ErrorChain> bridge_work_dir(const WeixinConnectSettings& normalized) {
  std::filesystem::path dir;
  if (!normalized.workDir.empty()) {
    dir = path_from_utf8(normalized.workDir);
  } else if (auto home = user_home_dir()) {
    dir = *home;
  } else {
    std::error_code ec;
    dir = std::filesystem::current_path(ec);
    if (ec) return err(chain("无法读取默认工作目录", os_error_text(ec)));
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return err(ErrorChain("工作目录不存在：" + path_to_utf8(dir)));
  return dir;
}

Status<ErrorChain> run_weixin_bridge(const std::filesystem::path& app_data, const WeixinConnectSettings& settings,
                                     const StopFlag& stop, WeixinStatusHolder& status, AppServerConnection connection,
                                     const BridgeTimes& times, const NetworkRoutes& routes) {
  WeixinConnectSettings normalized = normalize_weixin_settings(settings);
  if (normalized.token.empty()) return err(ErrorChain("请先扫码登录微信"));
  WRENLOW_TRY(const std::filesystem::path work_dir, bridge_work_dir(normalized));
  set_status_starting(status, normalized.accountId);
  WRENLOW_TRY(WeixinApiClient client,
              build_weixin_http_client(normalized.baseUrl, normalized.token, normalized.routeTag, routes.ilink));
  const std::filesystem::path state_path = connect_state_path(app_data, normalized.accountId);
  ConnectState state = read_connect_state(state_path).value_or(ConnectState{});
  WRENLOW_TRY(CodexRunConfig run_config, write_weixin_codex_home(app_data, normalized, work_dir));

  Run run{app_data,     std::move(normalized), stop,       status,           times,
          routes,       std::move(client),     state_path, std::move(state), std::move(run_config),
          std::nullopt, std::nullopt};
  run.slot = std::move(connection);
  set_status_running(status);
  WRENLOW_TRY_STATUS(run.poll_until_stopped());
  if (run.slot) shutdown_app_server(std::move(*run.slot));
  return {};
}

std::optional<std::string> message_item_text(const records::WeixinMessageItem& item) {
  const std::string* raw = nullptr;
  if (item.type == 1 && item.text_item) raw = &item.text_item->text;
  if (item.type == 3 && item.voice_item) raw = &item.voice_item->text;
  if (raw == nullptr) return std::nullopt;
  const std::string text(trim_white_space(*raw));
  if (text.empty()) return std::nullopt;
  if (!item.ref_msg) return text;
  std::string quote;
  const auto add = [&quote](std::string_view part) {
    if (!quote.empty()) quote += " | ";
    quote += part;
  };
  if (const std::string_view title = trim_white_space(item.ref_msg->title); !title.empty()) add(title);
  if (item.ref_msg->message_item) {
    if (auto quoted = message_item_text(*item.ref_msg->message_item)) add(*quoted);
  }
  if (quote.empty()) return text;
  return "[引用: " + quote + "]\n" + text;
}

std::optional<std::string> message_text(const WeixinMessage& message) {
  for (const records::WeixinMessageItem& item : message.item_list) {
    if (auto text = message_item_text(item)) return text;
  }
  return std::nullopt;
}

std::string processed_message_key(const WeixinMessage& message) {
  return std::string(trim_white_space(message.from_user_id)) + "|" + std::to_string(message.message_id) + "|" +
         std::to_string(message.seq) + "|" + std::to_string(message.create_time_ms) + "|" +
         std::string(trim_white_space(message.client_id));
}

void shutdown_app_server(AppServerConnection connection) {
  connection.child.kill_tree();
  (void)connection.child.wait();
}

}  // namespace wrenlow::connect
