// The programs of other subsystems that a use case ends before it changes what they hold: the
// ChatGPT app before the Codex home is written, the WeChat connection before the vendor login is
// cleared. The application sets the program's own at start-up; tests put in doubles.
#pragma once

#include <functional>

#include "base/result.h"

namespace wrenlow::app::use_cases {

struct ProgramStops {
  // Closes every running instance of the managed ChatGPT app and checks that none still runs.
  // Empty: no managed app is known, so there is nothing to close.
  std::function<Status<>()> close_chatgpt_for_config_write;
  // Ends the WeChat connection because the vendor login is being cleared. Empty: no connection
  // runs, so there is nothing to end.
  std::function<Status<>()> stop_weixin_for_logout;

  Status<> close_chatgpt() const {
    return close_chatgpt_for_config_write ? close_chatgpt_for_config_write() : Status<>(Ok{});
  }
  Status<> stop_weixin() const { return stop_weixin_for_logout ? stop_weixin_for_logout() : Status<>(Ok{}); }
};

}  // namespace wrenlow::app::use_cases
