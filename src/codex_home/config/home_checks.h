// Checks that read a Codex home: whether it carries a gateway template's configuration, and which
// account it is set up for. Both only read; their callers hold the configuration lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "records/login_session.h"

namespace wrenlow::codex_home {

// True when config.toml carries the template's model, provider and provider table with the
// device token, auth.json holds neither a gateway device key nor a ChatGPT login, and no
// locale_override is left. Messages: failures to read the home, "Wrenlow 配置模板无效",
// "Wrenlow provider 配置无效".
Result<bool> verify_switched_config(const std::filesystem::path& codex_home, std::string_view template_text,
                                    std::string_view device_token);

// Which account the home is set up for ("none", "own", or "wrenlow" when config.toml names
// `provider_id` as its model_provider), and the own ChatGPT login: the one in auth.json, else the
// parked one.
Result<records::CodexAccountStatus> read_account_mode(const std::filesystem::path& codex_home,
                                                      std::string_view provider_id);

}  // namespace wrenlow::codex_home
