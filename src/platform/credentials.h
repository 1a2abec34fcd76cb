// The system credential store: generic secrets addressed by a service name and a user name.
//
// On Windows these are generic credentials of Credential Manager (target "<user>.<service>", the
// secret as UTF-16LE); here the Secret Service of the desktop session through libsecret. Both
// keep the same limits, so the program behaves alike on either: a secret is UTF-8 text of at most
// `kMaxCredentialSecretUnits` UTF-16 code units (the Windows limit on a credential blob), and a
// stored secret that is not such text reads as a failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow::platform {

inline constexpr std::size_t kMaxCredentialSecretUnits = 1280;

enum class CredentialFailure {
  NotFound,  // the entry does not exist (answered apart from every other failure)
  Other,
};

struct CredentialError {
  CredentialFailure kind = CredentialFailure::Other;
  std::string text;  // English diagnostic; never shown to the user
};

// The address of one entry. Making it touches nothing in the store.
struct CredentialEntry {
  std::string service;
  std::string user;
};

class CredentialService {
 public:
  virtual ~CredentialService() = default;

  // Fails only when the store refuses the names.
  virtual Result<CredentialEntry, CredentialError> open_entry(std::string_view service, std::string_view user) = 0;
  virtual Result<std::string, CredentialError> read_secret(const CredentialEntry& entry) = 0;
  // Creates the entry or replaces its secret. A secret over the limit is refused before anything
  // is written; a failed write leaves the entry as it was.
  virtual Status<CredentialError> write_secret(const CredentialEntry& entry, std::string_view secret) = 0;
  // kNotFound when there was nothing to delete.
  virtual Status<CredentialError> delete_entry(const CredentialEntry& entry) = 0;
};

// The store of the user's session. Thread-safe; lives for the whole process.
CredentialService& system_credential_service();

// The number of UTF-16 code units of UTF-8 `text`, or none when it is not well-formed UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

}  // namespace wrenlow::platform
