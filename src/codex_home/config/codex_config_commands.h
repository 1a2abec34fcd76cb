// The bodies of the four Codex configuration commands: point the user's real Codex home
// (`.codex` in the user's home folder) at the gateway, check whether it already is, read which
// account it uses, and take it back to the own account. The command table decodes the arguments,
// takes the ChatGPT task slot and runs the switching bodies on the blocking pool.
#pragma once

#include <string_view>

#include "base/result.h"
#include "codex_home/config/command_context.h"
#include "platform/credentials.h"
#include "records/login_session.h"

namespace wrenlow::codex_home {

// The answers of a blocking job that ended abnormally ("{}": the run time's description).
inline constexpr std::string_view kConfigTaskFailed = "配置任务失败: {}";
inline constexpr std::string_view kSwitchAccountFailed = "切换账号失败: {}";

// The remembered vendor login must hold exactly this device token (neither side is trimmed).
Status<> check_remembered_session(std::string_view device_token, platform::CredentialService& store);

// Checks, stops CC Switch, closes the ChatGPT app, checks the login again, and switches.
Result<records::CodexConfigPaths> write_real_codex_home(const records::WriteRealCodexConfigInput& input,
                                                        const CommandContext& context);
// The same while holding the slot, which is given back as soon as the work ends.
Result<records::CodexConfigPaths> run_write_real_codex_config(const records::WriteRealCodexConfigInput& input,
                                                              HeldTaskSlot slot, const CommandContext& context);

// Stops CC Switch, closes the ChatGPT app, switches back, and answers the new status. Needs no
// vendor login.
Result<records::CodexAccountStatus> switch_real_codex_to_own(HeldTaskSlot slot, const CommandContext& context);

Result<bool> is_real_codex_configured(const records::WriteRealCodexConfigInput& input);
Result<records::CodexAccountStatus> codex_account_status();

// The gate of the ChatGPT app's migration steps: with `own_account` the home must not be on the
// gateway; otherwise it must be on exactly the gateway configuration of `input`.
Result<bool> codex_config_ready(const records::WriteRealCodexConfigInput& input, bool own_account);

}  // namespace wrenlow::codex_home
