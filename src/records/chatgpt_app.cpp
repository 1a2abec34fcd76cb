#include "records/chatgpt_app.h"

namespace wrenlow::records {

Result<ManagedInstallRecord> managed_install_record_from_json(std::string_view bytes) {
  return json::from_json<ManagedInstallRecord>(bytes);
}

std::string managed_install_record_to_json(const ManagedInstallRecord& record) {
  return json::to_json(record, json::Style::Pretty);
}

std::string codex_install_result_to_json(const CodexInstallResult& result) { return json::to_json(result); }

std::string codex_update_result_to_json(const CodexUpdateResult& result) { return json::to_json(result); }

std::string codex_update_check_to_json(const CodexUpdateCheck& check) { return json::to_json(check); }

std::string codex_installation_status_to_json(const CodexInstallationStatus& status) { return json::to_json(status); }

std::string codex_open_result_to_json(const CodexOpenResult& result) { return json::to_json(result); }

std::string codex_localization_repair_to_json(const CodexLocalizationRepair& repair) { return json::to_json(repair); }

std::string codex_install_progress_to_json(const CodexInstallProgress& progress) { return json::to_json(progress); }

std::string codex_update_progress_to_json(const CodexUpdateProgress& progress) { return json::to_json(progress); }

std::string close_check_to_json(const CloseCheck& check) { return json::to_json(check); }

}  // namespace wrenlow::records
