// Starting the WeChat connection and checking what it runs on. The bridge runs the Codex tool the
// user named, else the one inside the managed ChatGPT install, which is looked up here.
#pragma once

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "connect/commands/weixin_desktop.h"
#include "records/weixin_connect.h"

namespace wrenlow::app::use_cases {

Result<records::WeixinConnectStatus> weixin_connect_start(connect::WeixinDesktop& desktop,
                                                          const chatgpt::ChatGptContext& chatgpt);
records::WeixinRuntimeStatus weixin_connect_runtime_status(connect::WeixinDesktop& desktop,
                                                           const chatgpt::ChatGptContext& chatgpt);

}  // namespace wrenlow::app::use_cases
