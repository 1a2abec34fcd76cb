// The WeChat connection's status record behind a lock, the named changes the bridge makes to it,
// and the two error-text rules of a failed WeChat prompt.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/poisonable_mutex.h"
#include "connect/error_chain.h"
#include "records/weixin_connect.h"

namespace wrenlow::connect {

// A status shared between the threads that use it. Once a holder of its lock ended abnormally the
// status is no longer changed.
class WeixinStatusHolder {
 public:
  explicit WeixinStatusHolder(records::WeixinConnectStatus initial = records::default_weixin_status(),
                              Clock& clock = system_clock())
      : status_(std::move(initial)), clock_(&clock) {}

  records::WeixinConnectStatus snapshot();
  // Runs `change` under the lock; nothing happens on a broken holder.
  template <class Change>
  void update(Change change) {
    auto guard = status_.lock();
    if (guard.broken()) return;
    change(*guard);
  }
  bool is_broken() const { return status_.is_broken(); }
  Clock& clock() const { return *clock_; }

 private:
  PoisonableMutex<records::WeixinConnectStatus> status_;
  Clock* clock_;
};

// The desktop process's holder (`WEIXIN_STATUS`), made with the default status on first use.
std::shared_ptr<WeixinStatusHolder> init_weixin_status_holder();

// Milliseconds since 1970-01-01 UTC, 0 before that.
std::uint64_t now_unix_ms(Clock& clock = system_clock());

void set_status_starting(WeixinStatusHolder& holder, std::string_view account_id);
void set_status_running(WeixinStatusHolder& holder);
void set_status_expired(WeixinStatusHolder& holder);
void set_status_retrying(WeixinStatusHolder& holder, const ErrorChain& failure);
void set_status_malformed_message(WeixinStatusHolder& holder);
void set_status_missing_context_token(WeixinStatusHolder& holder);
void set_status_notice_failed(WeixinStatusHolder& holder, const ErrorChain& failure);
void set_status_message_processed(WeixinStatusHolder& holder, std::string_view peer_id);
void set_status_message_failed(WeixinStatusHolder& holder, std::string_view error_text, std::string_view peer_id);

// The failure's full text with the device key, then the bot token, replaced by "[已隐藏]", cut to
// its first 1500 characters.
std::string reply_error_text(const ErrorChain& failure, const records::WeixinConnectSettings& settings);

}  // namespace wrenlow::connect
