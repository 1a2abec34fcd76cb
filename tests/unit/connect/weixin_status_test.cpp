// The status updates with their texts, the broken holder, and the error texts of a failed prompt.
#include "connect/weixin_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace wrenlow::connect {
namespace {

using records::WeixinConnectStatus;

TEST(WeixinStatusUpdates, EachChangesOnlyItsFields) {
  ManualClock clock;
  clock.set_wall(WallTime(std::chrono::milliseconds(1'700'000'000'123)));
  WeixinConnectStatus start = records::default_weixin_status();
  start.state = "starting";
  start.lastPeerId = "earlier";
  start.processedMessages = 7;
  const ErrorChain failure("外层", ErrorChain("内层"));

  struct Case {
    std::function<void(WeixinStatusHolder&)> update;
    std::function<void(WeixinConnectStatus&)> expect;
  };
  const Case cases[] = {
      {[](auto& h) { set_status_starting(h, "bot-1"); },
       [](auto& s) {
         s.state = "starting";
         s.message = "正在连接微信和 Codex app-server...";
         s.accountId = "bot-1";
         s.hasToken = true;
       }},
      {[](auto& h) { set_status_running(h); },
       [](auto& s) {
         s.state = "running";
         s.message = "微信连接正在运行。";
       }},
      {[](auto& h) { set_status_expired(h); },
       [](auto& s) {
         s.state = "expired";
         s.message = "微信登录会话已过期，请重新扫码登录。";
       }},
      {[&](auto& h) { set_status_retrying(h, failure); },
       [](auto& s) {
         s.state = "retrying";
         s.message = "微信长轮询失败，稍后重试：外层";
       }},
      {[](auto& h) { set_status_malformed_message(h); },
       [](auto& s) { s.message = "收到格式异常的微信消息，已安全忽略。"; }},
      {[](auto& h) { set_status_missing_context_token(h); },
       [](auto& s) {
         s.state = "running";
         s.message = "收到缺少 context_token 的微信消息，已忽略。";
       }},
      {[&](auto& h) { set_status_notice_failed(h, failure); },
       [](auto& s) { s.message = "发送微信处理中提示失败：外层"; }},
      {[](auto& h) { set_status_message_processed(h, "peer-9"); },
       [](auto& s) {
         s.state = "running";
         s.message = "最近一条微信消息已处理。";
         s.lastPeerId = "peer-9";
         s.lastMessageAtMs = 1'700'000'000'123;
         s.processedMessages = 8;
       }},
      {[](auto& h) { set_status_message_failed(h, "坏了", "peer-9"); },
       [](auto& s) {
         s.state = "running";
         s.message = "处理微信消息失败：坏了";
         s.lastPeerId = "peer-9";
         s.lastMessageAtMs = 1'700'000'000'123;
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    WeixinStatusHolder holder(start, clock);
    cases[i].update(holder);
    WeixinConnectStatus expected = start;
    cases[i].expect(expected);
    EXPECT_EQ(holder.snapshot(), expected) << "case " << i;
  }
}

TEST(WeixinStatusUpdates, CounterSaturatesAndClockBeforeTheEpochReadsZero) {
  ManualClock clock;
  clock.set_wall(WallTime(std::chrono::milliseconds(-5)));
  WeixinConnectStatus start = records::default_weixin_status();
  start.processedMessages = std::numeric_limits<std::uint64_t>::max();
  WeixinStatusHolder holder(start, clock);
  set_status_message_processed(holder, "p");
  EXPECT_EQ(holder.snapshot().processedMessages, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(holder.snapshot().lastMessageAtMs, 0u);
}

TEST(WeixinStatusUpdates, ABrokenHolderIsNotChanged) {
  WeixinStatusHolder holder;
  try {
    holder.update([](WeixinConnectStatus& s) {
      s.message = "half";
      throw std::runtime_error("ends abnormally");
    });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(holder.is_broken());
  set_status_running(holder);
  set_status_message_processed(holder, "p");
  EXPECT_EQ(holder.snapshot().state, "stopped");
  EXPECT_EQ(holder.snapshot().processedMessages, 0u);
}

TEST(WeixinStatusHolder, DesktopHolderStartsWithTheDefaultStatus) {
  auto holder = init_weixin_status_holder();
  EXPECT_EQ(holder, init_weixin_status_holder());
  EXPECT_EQ(holder->snapshot(), records::default_weixin_status());
  EXPECT_EQ(holder->snapshot().message, "微信连接未启动。");
}

TEST(ReplyErrorText, RedactsKeyThenTokenAndCutsAt1500Characters) {
  records::WeixinConnectSettings settings;
  settings.codexApiKey = "KEY";
  settings.token = "TOK";
  const ErrorChain chained("send TOK failed", ErrorChain("key KEY and TOK again"));
  EXPECT_EQ(reply_error_text(chained, settings), "send [已隐藏] failed: key [已隐藏] and [已隐藏] again");

  settings.codexApiKey.clear();
  EXPECT_EQ(reply_error_text(ErrorChain("KEY TOK"), settings), "KEY [已隐藏]");
  // The key goes first: a token inside the key leaves no piece of the key behind.
  settings.codexApiKey = "aTOKb";
  EXPECT_EQ(reply_error_text(ErrorChain("x aTOKb y TOK"), settings), "x [已隐藏] y [已隐藏]");

  // Every cause is joined by ": ", even after a message that says nothing.
  settings = records::WeixinConnectSettings{};
  EXPECT_EQ(reply_error_text(ErrorChain("", ErrorChain("cause")), settings), ": cause");
  EXPECT_EQ(reply_error_text(ErrorChain("outer", ErrorChain("", ErrorChain("inner"))), settings), "outer: : inner");

  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "错";
  const std::string cut = reply_error_text(ErrorChain(long_text), records::WeixinConnectSettings{});
  EXPECT_EQ(cut, long_text.substr(0, 1500 * 3));
}

TEST(CodexWordsForAQuota, LooksThroughTheWholeChainIgnoringAsciiCase) {
  const std::pair<ErrorChain, bool> cases[] = {
      {ErrorChain("turn failed", ErrorChain("code QUOTA_EXCEEDED")), true},
      {ErrorChain("本月可用额度已用完"), true},
      {ErrorChain("outer", ErrorChain("调用额度已用完")), true},
      {ErrorChain("quota exceeded"), false},
      {ErrorChain("other failure"), false},
  };
  for (const auto& [failure, expected] : cases) {
    EXPECT_EQ(told_by_codex(failure).kind() == FailureKind::kQuotaExhausted, expected) << failure.full_text();
  }
}

}  // namespace
}  // namespace wrenlow::connect
