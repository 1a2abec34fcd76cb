// The switch of a Codex home between the gateway and the user's own account as one crash-safe
// transaction over config.toml, auth.json, the parked personal login and the thread history.
//
// The commit applies a prepared switch in a fixed order: backups and the journal first, then the
// login moves, the two documents, their check and the thread move, and only then the commit
// point. A failure before the commit point is rolled back at once; a crash anywhere is finished
// or undone by the next switch's replay (recover_config_journal), decided by the journal alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "codex_home/config/toml_document.h"
#include "json/value.h"
#include "records/config_journal.h"
#include "records/login_session.h"

namespace wrenlow::codex_home {

// Verification of a home switched to the gateway: the provider template and the device token.
struct GatewayCheck {
  std::string template_text;
  std::string device_token;
};
// Verification of a home switched back: it must no longer use this provider.
struct OwnAccountCheck {
  std::string provider_left;
};
using SwitchCheck = std::variant<GatewayCheck, OwnAccountCheck>;

struct PreparedSwitch {
  std::optional<std::string> original_config;  // none: there was no config.toml
  std::optional<std::string> original_auth;    // none: there was no auth.json
  TomlDocument config;
  std::optional<json::Value> auth;  // none: auth.json is left alone
  std::string suffix;               // names this switch's backups and thread copies
  std::string from_provider;
  std::string to_provider;
  SwitchCheck check;
};

// The full paths of the backups this commit wrote, then the preserved login files.
Result<std::vector<std::filesystem::path>> commit_config_switch(const std::filesystem::path& codex_home,
                                                                const PreparedSwitch& prepared);

// What was there before a failed step: the rollback's material.
struct RollbackState {
  std::optional<std::string> original_config;
  std::optional<std::string> original_auth;  // only used when writes_auth
  bool writes_auth = false;
  const records::Transition* plan = nullptr;
};

// Undoes whatever steps of a switch ran, given the failure text `cause`, and answers the failure
// the switch reports: `cause` alone when everything was put back and the journal removed, else
// the joined texts naming what is left for the next replay.
std::string roll_back_switch(const std::filesystem::path& codex_home, const std::string& cause,
                             const RollbackState& state);

// The commit point and what follows it: the journal rewritten as committed, the thread journal
// finished and the journal removed. A journal that cannot be marked leaves the decision to the
// next replay, by whichever journal reached the disk.
Status<> finish_config_switch(const std::filesystem::path& codex_home, records::ConfigJournal journal);

// Creates a folder with its missing parents; the system error text on failure.
Status<> create_folders(const std::filesystem::path& path);

// Under CODEX_CONFIG_LOCK (waiting for it): the account the home uses.
Result<records::CodexAccountStatus> read_codex_account_status(const std::filesystem::path& codex_home,
                                                              std::string_view provider_id);

}  // namespace wrenlow::codex_home
