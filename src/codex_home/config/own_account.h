// The user's own account: the record of what a home was configured for before it was first
// pointed at the gateway, and the switch that takes the home back to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codex_home/config/toml_document.h"
#include "json/value.h"
#include "records/config_journal.h"

namespace wrenlow::codex_home {

// The default provider of an own account, when nothing else is known.
inline constexpr std::string_view kOwnDefaultProvider = "zavazu";

// None when the home has no record; "原账号设置记录损坏" when it is not one.
Result<std::optional<records::OriginalAccount>> read_original_account(const std::filesystem::path& codex_home);
Status<> write_original_account(const std::filesystem::path& codex_home, const records::OriginalAccount& account);

// What the home uses before it is pointed at `gateway_provider`.
records::OriginalAccount capture_original_account(const TomlDocument& config, const json::Value& auth,
                                                  std::string_view gateway_provider);

// auth.json with a gateway device key under ZAVAZU_API_KEY put back to the recorded key (or
// removed); none when nothing changes.
std::optional<json::Value> set_auth_api_key(const json::Value& auth, const records::OriginalAccount& account);

// Takes the home back to the recorded account. Runs under both locks, replaying an unfinished
// switch first, and cleans up a legacy device key afterwards. The backup paths written.
Result<std::vector<std::filesystem::path>> restore_own_account(const std::filesystem::path& codex_home,
                                                               std::string_view provider_id, std::string_view suffix);

}  // namespace wrenlow::codex_home
