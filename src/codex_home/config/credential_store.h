// The secrets the program keeps in the system credential store, all under the application
// identifier: saved login passwords (one entry per login name, named by a digest of the name), the
// remembered vendor login, and the stable device id. These are the bodies of the seven
// credential commands; the underlying store's errors are never shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credentials.h"
#include "records/login_session.h"

namespace wrenlow::codex_home {

inline constexpr std::string_view kRememberedSessionEntry = "remembered-session";
inline constexpr std::string_view kStableDeviceIdEntry = "stable-device-id";
inline constexpr std::string_view kCredentialStoreUnavailable = "无法访问 Windows 凭据管理器";

// The entry (application identifier, user) of the store; "无法访问 Windows 凭据管理器".
Result<platform::CredentialEntry> open_credential_entry(platform::CredentialService& store, std::string_view user);

// Trimmed of Unicode white space, then lower-cased with the full Unicode mapping (a capital
// sigma ending a word becomes the final small sigma).
std::string normalize_login_name(std::string_view identifier);
// "saved-login-" and the lower-case hex SHA-256 of the normalized name's UTF-8 bytes.
std::string saved_login_user(std::string_view normalized_name);

using platform::CredentialService;

Status<> save_saved_login(std::string_view identifier, std::string_view password, CredentialService& store);
// None when nothing is saved under the name.
Result<std::optional<std::string>> load_saved_login_password(std::string_view identifier, CredentialService& store);
// Deleting a name that was never saved is no failure.
Status<> delete_saved_login(std::string_view identifier, CredentialService& store);

// The device id, made and stored on first use (or when the entry is missing or blank).
Result<std::string> stable_device_id(CredentialService& store);

// The remembered vendor login; none when nothing is remembered. This is how other subsystems
// read it.
Result<std::optional<records::PersistedSessionRecord>> read_remembered_session(CredentialService& store);
Status<> save_persisted_session(const records::PersistedSessionRecord& stored, CredentialService& store);
// The deletion of the remembered login; forgetting nothing remembered is no failure.
Status<> remove_persisted_session(CredentialService& store);

}  // namespace wrenlow::codex_home
