#include "app/use_cases/weixin_connection.h"

#include "chatgpt/managed_install.h"

namespace wrenlow::app::use_cases {

Result<records::WeixinConnectStatus> weixin_connect_start(connect::WeixinDesktop& desktop,
                                                          const chatgpt::ChatGptContext& chatgpt) {
  return connect::weixin_connect_start(desktop, [&chatgpt] { return chatgpt::managed_codex_cli_path(chatgpt); });
}

records::WeixinRuntimeStatus weixin_connect_runtime_status(connect::WeixinDesktop& desktop,
                                                           const chatgpt::ChatGptContext& chatgpt) {
  return connect::weixin_connect_runtime_status(desktop, chatgpt::managed_codex_cli_path(chatgpt));
}

}  // namespace wrenlow::app::use_cases
