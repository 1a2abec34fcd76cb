#include "codex_home/config/neighbours.h"

#include <mutex>

namespace wrenlow::codex_home {
namespace {

struct Neighbours {
  std::mutex mutex;
  CloseChatGptForConfigWrite close;
  StopWeixinForLogout stop;
};

Neighbours& neighbours() {
  static Neighbours instance;
  return instance;
}

template <class F>
F current(F Neighbours::*member) {
  Neighbours& n = neighbours();
  std::lock_guard lock(n.mutex);
  return n.*member;
}

template <class F>
void replace(F Neighbours::*member, F value) {
  Neighbours& n = neighbours();
  std::lock_guard lock(n.mutex);
  n.*member = std::move(value);
}

}  // namespace

void set_close_chatgpt_for_config_write(CloseChatGptForConfigWrite close) {
  replace(&Neighbours::close, std::move(close));
}
Status<> close_chatgpt_for_config_write() {
  auto close = current(&Neighbours::close);
  return close ? close() : Status<>(Ok{});
}

void set_stop_weixin_for_logout(StopWeixinForLogout stop) {
  replace(&Neighbours::stop, std::move(stop));
}
Status<> stop_weixin_for_logout() {
  auto stop = current(&Neighbours::stop);
  return stop ? stop() : Status<>(Ok{});
}

void reset_neighbours() {
  replace(&Neighbours::close, CloseChatGptForConfigWrite{});
  replace(&Neighbours::stop, StopWeixinForLogout{});
}

}  // namespace wrenlow::codex_home
