// Pointing a Codex home at a gateway provider template, the check whether it already is, and the
// clean-up of a device key left in auth.json by the legacy placement.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenlow::codex_home {

// Switches the home to the template's provider with the device token (trimmed into the provider
// table), under both locks and as one journalled transaction. The backup paths written: the
// legacy clean-up's first, then the switch's.
Result<std::vector<std::filesystem::path>> apply_provider_config(const std::filesystem::path& codex_home,
                                                                 std::string_view template_text,
                                                                 std::string_view device_token,
                                                                 std::string_view suffix);

// Takes a gateway device key out of auth.json's ZAVAZU_API_KEY (its own small transaction).
// Runs inside a switch that already holds both locks.
Result<std::vector<std::filesystem::path>> remove_legacy_gateway_key(const std::filesystem::path& codex_home,
                                                                     std::string_view suffix);

// Whether the home carries exactly the template's configuration with this token; false while a
// switch is unfinished or auth.json holds a ChatGPT login. Takes CODEX_CONFIG_LOCK only.
Result<bool> is_codex_home_configured(const std::filesystem::path& codex_home, std::string_view template_text,
                                      std::string_view device_token);

}  // namespace wrenlow::codex_home
