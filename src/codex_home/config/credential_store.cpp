#include "codex_home/config/credential_store.h"

#include <memory>

#include "base/digest.h"
#include "base/text.h"
#include "codex_home/config/config_input.h"
#include "platform/random.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::codex_home {
namespace {

using platform::CredentialFailure;

constexpr std::string_view kSessionUnreadable = "无法读取已保存的登录状态";

Result<platform::CredentialEntry> saved_login_entry(CredentialService& store, std::string_view identifier) {
  return open_credential_entry(store, saved_login_user(normalize_login_name(identifier)));
}

}  // namespace

Result<platform::CredentialEntry> open_credential_entry(CredentialService& store, std::string_view user) {
  auto entry = store.open_entry(settings::kAppIdentifier, user);
  if (!entry.ok()) return err(std::string(kCredentialStoreUnavailable));
  return std::move(entry).value();
}

std::string normalize_login_name(std::string_view identifier) { return to_unicode_lower(trim_white_space(identifier)); }

std::string saved_login_user(std::string_view normalized_name) { return "saved-login-" + sha256_hex(normalized_name); }

Status<> save_saved_login(std::string_view identifier, std::string_view password, CredentialService& store) {
  const std::string name = normalize_login_name(identifier);
  if (name.empty() || name.size() > 320 || password.empty() || password.size() > 2048) {
    return err("账号或密码无效");
  }
  WRENLOW_TRY(auto entry, open_credential_entry(store, saved_login_user(name)));
  if (!store.write_secret(entry, password).ok()) return err("无法安全保存密码");
  return Ok{};
}

Result<std::optional<std::string>> load_saved_login_password(std::string_view identifier, CredentialService& store) {
  WRENLOW_TRY(auto entry, saved_login_entry(store, identifier));
  auto secret = store.read_secret(entry);
  if (secret.ok()) return std::optional<std::string>(std::move(secret).value());
  if (secret.error().kind == CredentialFailure::NotFound) return std::optional<std::string>();
  return err("无法读取已保存的密码");
}

Status<> delete_saved_login(std::string_view identifier, CredentialService& store) {
  WRENLOW_TRY(auto entry, saved_login_entry(store, identifier));
  auto deleted = store.delete_entry(entry);
  if (deleted.ok() || deleted.error().kind == CredentialFailure::NotFound) return Ok{};
  return err("无法删除已保存的密码");
}

Result<std::string> stable_device_id(CredentialService& store) {
  WRENLOW_TRY(auto entry, open_credential_entry(store, kStableDeviceIdEntry));
  auto secret = store.read_secret(entry);
  if (secret.ok() && !trim_white_space(secret.value()).empty()) return std::move(secret).value();
  // A read that fails for any other reason than a missing entry must not replace the id for
  // good: the store may only be unavailable for a moment.
  if (!secret.ok() && secret.error().kind != CredentialFailure::NotFound) {
    return err("无法读取设备信息");
  }
  auto id = platform::new_uuid_text();
  if (!id.ok()) return err("无法安全保存设备信息");
  if (!store.write_secret(entry, id.value()).ok()) return err("无法安全保存设备信息");
  return std::move(id).value();
}

Result<std::optional<records::PersistedSessionRecord>> read_remembered_session(CredentialService& store) {
  using Answer = std::optional<records::PersistedSessionRecord>;
  WRENLOW_TRY(auto entry, open_credential_entry(store, kRememberedSessionEntry));
  auto secret = store.read_secret(entry);
  if (!secret.ok()) {
    if (secret.error().kind == CredentialFailure::NotFound) return Answer();
    return err(std::string(kSessionUnreadable));
  }
  auto record = records::persisted_session_record_from_json(secret.value());
  if (!record.ok()) return err(std::string(kSessionUnreadable));
  return Answer(std::move(record).value());
}

Status<> save_persisted_session(const records::PersistedSessionRecord& stored, CredentialService& store) {
  const records::PersistedDeviceSession& session = stored.session;
  if (session.userId.empty() || session.deviceId.empty() || session.deviceToken.empty() ||
      session.deviceToken.size() > 4096 || has_control_character(session.deviceToken)) {
    return err("登录状态无效");
  }
  const std::string text = records::persisted_session_record_to_json(stored);
  WRENLOW_TRY(auto entry, open_credential_entry(store, kRememberedSessionEntry));
  if (!store.write_secret(entry, text).ok()) return err("无法安全保存登录状态");
  return Ok{};
}

Status<> remove_persisted_session(CredentialService& store) {
  WRENLOW_TRY(auto entry, open_credential_entry(store, kRememberedSessionEntry));
  auto deleted = store.delete_entry(entry);
  if (deleted.ok() || deleted.error().kind == CredentialFailure::NotFound) return Ok{};
  return err("无法清除登录状态");
}

}  // namespace wrenlow::codex_home
