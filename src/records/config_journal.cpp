#include "records/config_journal.h"

namespace wrenlow::records {

Result<ConfigJournal> config_journal_from_json(std::string_view bytes) { return json::from_json<ConfigJournal>(bytes); }

Result<Transition> transition_from_json(std::string_view bytes) { return json::from_json<Transition>(bytes); }

Result<Move> move_from_json(std::string_view bytes) { return json::from_json<Move>(bytes); }

Result<SavedAuth> saved_auth_from_json(std::string_view bytes) { return json::from_json<SavedAuth>(bytes); }

Result<Permissions> permissions_from_json(std::string_view bytes) { return json::from_json<Permissions>(bytes); }

Result<OriginalAccount> original_account_from_json(std::string_view bytes) {
  return json::from_json<OriginalAccount>(bytes);
}

void saved_auth_to_json(std::string& out, const SavedAuth& saved) { out += json::to_json(saved); }

void permissions_to_json(std::string& out, const Permissions& permissions) { out += json::to_json(permissions); }

std::string config_journal_to_json(const ConfigJournal& journal) { return json::to_json(journal); }

std::string original_account_to_json(const OriginalAccount& account) {
  return json::to_json(account, json::Style::Pretty);
}

}  // namespace wrenlow::records
