#include "connect/weixin_status.h"

#include <limits>
#include <mutex>

#include "base/text.h"

namespace wrenlow::connect {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
    out.append(text, start, found - start);
    out.append(to);
  }
  out.append(text, start);
  text = std::move(out);
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

records::WeixinConnectStatus WeixinStatusHolder::snapshot() {
  auto guard = status_.lock();
  return *guard;
}

std::shared_ptr<WeixinStatusHolder> init_weixin_status_holder() {
  static std::shared_ptr<WeixinStatusHolder> holder = std::make_shared<WeixinStatusHolder>();
  return holder;
}

std::uint64_t now_unix_ms(Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

void set_status_starting(WeixinStatusHolder& holder, std::string_view account_id) {
  holder.update([&](records::WeixinConnectStatus& s) {
    s.state = "starting";
    s.message = "正在连接微信和 Codex app-server...";
    s.accountId = std::string(account_id);
    s.hasToken = true;
  });
}

void set_status_running(WeixinStatusHolder& holder) {
  holder.update([](records::WeixinConnectStatus& s) {
    s.state = "running";
    s.message = "微信连接正在运行。";
  });
}

void set_status_expired(WeixinStatusHolder& holder) {
  holder.update([](records::WeixinConnectStatus& s) {
    s.state = "expired";
    s.message = "微信登录会话已过期，请重新扫码登录。";
  });
}

void set_status_retrying(WeixinStatusHolder& holder, const ErrorChain& failure) {
  holder.update([&](records::WeixinConnectStatus& s) {
    s.state = "retrying";
    s.message = "微信长轮询失败，稍后重试：" + failure.plain_text();
  });
}

void set_status_malformed_message(WeixinStatusHolder& holder) {
  holder.update([](records::WeixinConnectStatus& s) { s.message = "收到格式异常的微信消息，已安全忽略。"; });
}

void set_status_missing_context_token(WeixinStatusHolder& holder) {
  holder.update([](records::WeixinConnectStatus& s) {
    s.state = "running";
    s.message = "收到缺少 context_token 的微信消息，已忽略。";
  });
}

void set_status_notice_failed(WeixinStatusHolder& holder, const ErrorChain& failure) {
  holder.update(
      [&](records::WeixinConnectStatus& s) { s.message = "发送微信处理中提示失败：" + failure.plain_text(); });
}

void set_status_message_processed(WeixinStatusHolder& holder, std::string_view peer_id) {
  const std::uint64_t now = now_unix_ms(holder.clock());
  holder.update([&](records::WeixinConnectStatus& s) {
    s.state = "running";
    s.message = "最近一条微信消息已处理。";
    s.lastPeerId = std::string(peer_id);
    s.lastMessageAtMs = now;
    if (s.processedMessages != std::numeric_limits<std::uint64_t>::max()) ++s.processedMessages;
  });
}

void set_status_message_failed(WeixinStatusHolder& holder, std::string_view error_text, std::string_view peer_id) {
  const std::uint64_t now = now_unix_ms(holder.clock());
  holder.update([&](records::WeixinConnectStatus& s) {
    s.state = "running";
    s.message = "处理微信消息失败：" + std::string(error_text);
    s.lastPeerId = std::string(peer_id);
    s.lastMessageAtMs = now;
  });
}

std::string reply_error_text(const ErrorChain& failure, const records::WeixinConnectSettings& settings) {
  std::string text = failure.full_text();
  replace_all(text, settings.codexApiKey, "[已隐藏]");
  replace_all(text, settings.token, "[已隐藏]");
  // Outside messages may carry bytes that are not UTF-8; count what a reader would see.
  return first_characters(utf8_lossy(text), 1500);
}

}  // namespace wrenlow::connect
