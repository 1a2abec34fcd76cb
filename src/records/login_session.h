// The remembered vendor login and the Codex configuration command records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace wrenlow::records {

// `deviceToken` is a secret: the bearer credential of the user's gateway calls.
struct PersistedDeviceSession {
  std::string userId;
  std::string deviceId;
  std::string deviceToken;
  std::string displayToken;
  std::optional<std::string> accountEmail;

  bool operator==(const PersistedDeviceSession&) const = default;
};
// An absent e-mail is left out when written, so a stored login reads back exactly as it was.
WRENLOW_JSON_RECORD(PersistedDeviceSession, required("userId", &PersistedDeviceSession::userId),
                    required("deviceId", &PersistedDeviceSession::deviceId),
                    required("deviceToken", &PersistedDeviceSession::deviceToken),
                    required("displayToken", &PersistedDeviceSession::displayToken),
                    defaulted("accountEmail", &PersistedDeviceSession::accountEmail).omitted_when_none());

// The value of the credential entry "remembered-session".
struct PersistedSessionRecord {
  PersistedDeviceSession session;
  // The page's clock, milliseconds since 1970; stored and handed back unchanged.
  std::uint64_t lastUsedAt = 0;

  bool operator==(const PersistedSessionRecord&) const = default;
};
WRENLOW_JSON_RECORD(PersistedSessionRecord, required("session", &PersistedSessionRecord::session),
                    required("lastUsedAt", &PersistedSessionRecord::lastUsedAt));

struct WriteRealCodexConfigInput {
  std::string gateway_base_url;
  std::string model;
  std::string provider;
  std::string device_token;
  bool allow_real_write = false;

  bool operator==(const WriteRealCodexConfigInput&) const = default;
};
WRENLOW_JSON_RECORD(WriteRealCodexConfigInput,
                    required("gateway_base_url", &WriteRealCodexConfigInput::gateway_base_url),
                    required("model", &WriteRealCodexConfigInput::model),
                    required("provider", &WriteRealCodexConfigInput::provider),
                    required("device_token", &WriteRealCodexConfigInput::device_token),
                    required("allow_real_write", &WriteRealCodexConfigInput::allow_real_write));

struct CodexAccountStatus {
  // "none", "own" or "wrenlow".
  std::string mode;
  bool ownLogin = false;
  std::optional<std::string> ownAccountName;

  bool operator==(const CodexAccountStatus&) const = default;
};
WRENLOW_JSON_RECORD(CodexAccountStatus, required("mode", &CodexAccountStatus::mode),
                    required("ownLogin", &CodexAccountStatus::ownLogin),
                    optional("ownAccountName", &CodexAccountStatus::ownAccountName));

// Paths already turned into text (ill-formed sequences as U+FFFD), so this never fails to write.
struct CodexConfigPaths {
  std::string configPath;
  std::string authPath;
  std::vector<std::string> backups;

  bool operator==(const CodexConfigPaths&) const = default;
};
WRENLOW_JSON_RECORD(CodexConfigPaths, required("configPath", &CodexConfigPaths::configPath),
                    required("authPath", &CodexConfigPaths::authPath), required("backups", &CodexConfigPaths::backups));

// The credential value (text).
Result<PersistedSessionRecord> persisted_session_record_from_json(std::string_view text);
Result<PersistedDeviceSession> persisted_device_session_from_json(std::string_view text);
// A command argument already parsed into a value.
Result<PersistedSessionRecord> persisted_session_record_from_value(const json::Value& value);
Result<PersistedDeviceSession> persisted_device_session_from_value(const json::Value& value);
Result<WriteRealCodexConfigInput> write_real_codex_config_input_from_value(const json::Value& value);

// The argument `key` of `command`; failures carry the command's invalid-argument text.
Result<PersistedSessionRecord> decode_persisted_session_record(const json::CommandArgs& args, std::string_view command,
                                                               std::string_view key);
Result<WriteRealCodexConfigInput> decode_write_real_codex_config_input(const json::CommandArgs& args,
                                                                       std::string_view command, std::string_view key);

// Compact.
std::string persisted_session_record_to_json(const PersistedSessionRecord& record);
std::string persisted_device_session_to_json(const PersistedDeviceSession& session);
std::string codex_account_status_to_json(const CodexAccountStatus& status);
std::string codex_config_paths_to_json(const CodexConfigPaths& paths);

}  // namespace wrenlow::records
