#include "records/login_session.h"

namespace wrenlow::records {

Result<PersistedSessionRecord> persisted_session_record_from_json(std::string_view text) {
  return json::from_json<PersistedSessionRecord>(text);
}

Result<PersistedDeviceSession> persisted_device_session_from_json(std::string_view text) {
  return json::from_json<PersistedDeviceSession>(text);
}

Result<PersistedSessionRecord> persisted_session_record_from_value(const json::Value& value) {
  return json::from_value<PersistedSessionRecord>(value);
}

Result<PersistedDeviceSession> persisted_device_session_from_value(const json::Value& value) {
  return json::from_value<PersistedDeviceSession>(value);
}

Result<WriteRealCodexConfigInput> write_real_codex_config_input_from_value(const json::Value& value) {
  return json::from_value<WriteRealCodexConfigInput>(value);
}

Result<PersistedSessionRecord> decode_persisted_session_record(const json::CommandArgs& args, std::string_view command,
                                                               std::string_view key) {
  return json::decode_arg<PersistedSessionRecord>(args, command, key);
}

Result<WriteRealCodexConfigInput> decode_write_real_codex_config_input(const json::CommandArgs& args,
                                                                       std::string_view command, std::string_view key) {
  return json::decode_arg<WriteRealCodexConfigInput>(args, command, key);
}

std::string persisted_session_record_to_json(const PersistedSessionRecord& record) { return json::to_json(record); }

std::string persisted_device_session_to_json(const PersistedDeviceSession& session) { return json::to_json(session); }

std::string codex_account_status_to_json(const CodexAccountStatus& status) { return json::to_json(status); }

std::string codex_config_paths_to_json(const CodexConfigPaths& paths) { return json::to_json(paths); }

}  // namespace wrenlow::records
