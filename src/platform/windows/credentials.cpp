// Credentials as generic credentials of Credential Manager: the target is "<user>.<service>", the
// user-name field the user name, the secret its text as UTF-16LE without a terminating zero.
#include "platform/credentials.h"
#include "platform/internal/credentials.h"

#include <cstring>
#include <optional>
#include <utility>

#include "platform/windows/win32.h"

// These need windows.h first.
#include <wincred.h>

namespace wrenlow::platform {
namespace {

struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { ::CredFree(credential); }
};

std::wstring target_of(const CredentialEntry& entry) { return win32::to_wide(entry.user + "." + entry.service); }

CredentialError failure(std::string_view what, DWORD code) {
  return CredentialError{code == ERROR_NOT_FOUND ? CredentialFailure::NotFound : CredentialFailure::Other,
                         std::string(what) + ": " + win32::error_text(code)};
}

class CredentialManager final : public CredentialService {
 public:
  Result<CredentialEntry, CredentialError> open_entry(std::string_view service, std::string_view user) override {
    if (std::optional<CredentialError> refused = internal::refuse_unusable_names(service, user)) {
      return err(std::move(*refused));
    }
    // The store's own limits on a target and a user name, in UTF-16 units, the dot included.
    if (*utf16_length(user) > CRED_MAX_USERNAME_LENGTH ||
        *utf16_length(user) + 1 + *utf16_length(service) > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) {
      return err(CredentialError{CredentialFailure::Other, "credential name too long"});
    }
    return CredentialEntry{std::string(service), std::string(user)};
  }

  Result<std::string, CredentialError> read_secret(const CredentialEntry& entry) override {
    CREDENTIALW* raw = nullptr;
    if (!::CredReadW(target_of(entry).c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      return err(failure("credential read failed", ::GetLastError()));
    }
    std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
    const DWORD size = credential->CredentialBlobSize;
    if (size % 2 != 0) return err(CredentialError{CredentialFailure::Other, "stored secret is not text"});
    std::wstring units(size / 2, L'\0');
    if (size > 0) std::memcpy(units.data(), credential->CredentialBlob, size);
    std::optional<std::string> secret = win32::from_wide_exact(units);
    if (!secret) return err(CredentialError{CredentialFailure::Other, "stored secret is not text"});
    return std::move(*secret);
  }

  Status<CredentialError> write_secret(const CredentialEntry& entry, std::string_view secret) override {
    auto units = utf16_length(secret);
    if (!units) return err(CredentialError{CredentialFailure::Other, "secret is not text"});
    if (*units > kMaxCredentialSecretUnits) return err(CredentialError{CredentialFailure::Other, "secret too long"});
    std::wstring target = target_of(entry);
    std::wstring user = win32::to_wide(entry.user);
    std::wstring blob = win32::to_wide(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    const bool written = ::CredWriteW(&credential, 0) != 0;
    const DWORD error = ::GetLastError();
    ::SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
    if (!written)
      return err(CredentialError{CredentialFailure::Other, "credential write failed: " + win32::error_text(error)});
    return Ok{};
  }

  Status<CredentialError> delete_entry(const CredentialEntry& entry) override {
    if (!::CredDeleteW(target_of(entry).c_str(), CRED_TYPE_GENERIC, 0)) {
      return err(failure("credential delete failed", ::GetLastError()));
    }
    return Ok{};
  }
};

}  // namespace

CredentialService& system_credential_service() {
  static CredentialManager service;
  return service;
}

}  // namespace wrenlow::platform
