// The records the Codex home configuration keeps on disk: the switch journal with the personal
// login's planned moves, the staging record of a parked login, and the user's own settings set
// aside before the first switch to the gateway.
//
// The journal holds the complete previous `config.toml` and `auth.json`, and the original-account
// record the previous API key: both are secrets at rest and are only written through the private
// atomic file replace. Only their JSON forms live here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace wrenlow::records {

// A file's access list as a self-relative security descriptor, one element per byte.
struct Permissions {
  std::vector<std::uint8_t> descriptor;

  bool operator==(const Permissions&) const = default;
};
WRENLOW_JSON_RECORD(Permissions, required("descriptor", &Permissions::descriptor));

// A login file's digest (64 lower-case hex digits, compared as text) and access list.
struct SavedAuth {
  std::string hash;
  Permissions permissions;

  bool operator==(const SavedAuth&) const = default;
};
WRENLOW_JSON_RECORD(SavedAuth, required("hash", &SavedAuth::hash), required("permissions", &SavedAuth::permissions));

// Locations are relative to the Codex home with "/" separators.
struct Move {
  std::string from;
  std::string to;
  SavedAuth auth;
  bool private_destination = false;

  bool operator==(const Move&) const = default;
};
WRENLOW_JSON_RECORD(Move, required("from", &Move::from), required("to", &Move::to), required("auth", &Move::auth),
                    required("private_destination", &Move::private_destination));

struct Transition {
  // In the order they are applied; may be empty.
  std::vector<Move> moves;
  std::optional<SavedAuth> before;
  std::optional<SavedAuth> after;

  bool operator==(const Transition&) const = default;
};
WRENLOW_JSON_RECORD(Transition, required("moves", &Transition::moves), optional("before", &Transition::before),
                    optional("after", &Transition::after));

struct ConfigJournal {
  // Canonical standard Base64 of the previous bytes; none when the file did not exist (an empty
  // text is an empty file that did).
  std::optional<std::string> original_config;
  std::optional<std::string> original_auth;
  // A journal without the key puts `auth.json` back on recovery: the safe reading of an old file.
  bool writes_auth = true;
  bool committed = false;
  std::optional<Transition> auth_cache;

  bool operator==(const ConfigJournal&) const = default;
};
WRENLOW_JSON_RECORD(ConfigJournal, optional("original_config", &ConfigJournal::original_config),
                    optional("original_auth", &ConfigJournal::original_auth),
                    defaulted("writes_auth", &ConfigJournal::writes_auth),
                    required("committed", &ConfigJournal::committed),
                    // Absent, null or left off the end of the array form: no moves.
                    defaulted("auth_cache", &ConfigJournal::auth_cache));

struct OriginalAccount {
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  // The API key's value in `auth.json` exactly as it was (any JSON value); a null there is none.
  std::optional<json::Value> zavazu_api_key;

  bool operator==(const OriginalAccount&) const = default;
};
WRENLOW_JSON_RECORD(OriginalAccount, optional("model", &OriginalAccount::model),
                    optional("model_provider", &OriginalAccount::model_provider),
                    optional("zavazu_api_key", &OriginalAccount::zavazu_api_key));

// Readers take the whole file (or member) text; only white space may surround the record.
Result<ConfigJournal> config_journal_from_json(std::string_view bytes);
Result<Transition> transition_from_json(std::string_view bytes);
Result<Move> move_from_json(std::string_view bytes);
Result<SavedAuth> saved_auth_from_json(std::string_view bytes);
Result<Permissions> permissions_from_json(std::string_view bytes);
Result<OriginalAccount> original_account_from_json(std::string_view bytes);

// Compact, appended to `out`.
void saved_auth_to_json(std::string& out, const SavedAuth& saved);
void permissions_to_json(std::string& out, const Permissions& permissions);
// The whole journal file: compact, one line, no line break at the end.
std::string config_journal_to_json(const ConfigJournal& journal);
// The whole original-account file: two-space pretty.
std::string original_account_to_json(const OriginalAccount& account);

}  // namespace wrenlow::records
