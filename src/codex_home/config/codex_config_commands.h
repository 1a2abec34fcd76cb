// The Codex home's steps of the four Codex configuration commands: point the user's real Codex
// home (`.codex` in the user's home folder) at the gateway, check whether it already is, read which
// account it uses, and take it back to the own account. The application sequences them with the
// closes and stops of the other subsystems.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/credentials.h"
#include "records/login_session.h"

namespace wrenlow::codex_home {

// The answers of a blocking job that ended abnormally ("{}": the run time's description).
inline constexpr std::string_view kConfigTaskFailed = "配置任务失败: {}";
inline constexpr std::string_view kSwitchAccountFailed = "切换账号失败: {}";

// The remembered vendor login must hold exactly this device token (neither side is trimmed).
Status<> check_remembered_session(std::string_view device_token, platform::CredentialService& store);

// The checks before a configuration write: the explicit approval, the input, the remembered login.
Status<> check_real_codex_write(const records::WriteRealCodexConfigInput& input, platform::CredentialService& store);
// Points the real Codex home at the gateway of `input` and names the files written and backed up.
// Whoever calls it has stopped CC Switch and closed the ChatGPT app, and checked the login again.
Result<records::CodexConfigPaths> write_gateway_codex_home(const records::WriteRealCodexConfigInput& input,
                                                           Clock& clock);
// Takes the real Codex home back to the own account and answers the new status; the same
// programs must be stopped first.
Result<records::CodexAccountStatus> restore_own_codex_home(Clock& clock);

Result<bool> is_real_codex_configured(const records::WriteRealCodexConfigInput& input);
Result<records::CodexAccountStatus> codex_account_status();

// The gate of the ChatGPT app's migration steps: with `own_account` the home must not be on the
// gateway; otherwise it must be on exactly the gateway configuration of `input`.
Result<bool> codex_config_ready(const records::WriteRealCodexConfigInput& input, bool own_account);

}  // namespace wrenlow::codex_home
