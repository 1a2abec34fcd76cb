// The session's real Secret Service under an application identifier with a suffix of its own, so
// that parallel tests never share entries, and that can make single calls fail the way a broken
// store would (those switches are for one thread at a time). Every entry it opened is deleted
// when it goes.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.h"
#include "platform/random.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::testing {

using platform::CredentialEntry;
using platform::CredentialError;
using platform::CredentialFailure;

class SuffixedCredentialStore final : public platform::CredentialService {
 public:
  SuffixedCredentialStore() : suffix_("." + platform::new_uuid_text().value()) {}
  ~SuffixedCredentialStore() override {
    for (const auto& entry : touched_) (void)real().delete_entry(entry);
  }

  bool refuse_open = false;
  bool fail_reads = false;
  bool fail_writes = false;

  Result<CredentialEntry, CredentialError> open_entry(std::string_view service, std::string_view user) override {
    if (refuse_open) return err(CredentialError{CredentialFailure::Other, "refused"});
    auto entry = real().open_entry(std::string(service) + suffix_, user);
    if (entry.ok()) {
      std::lock_guard lock(mutex_);
      touched_.push_back(entry.value());
    }
    return entry;
  }
  Result<std::string, CredentialError> read_secret(const CredentialEntry& entry) override {
    if (fail_reads) return err(CredentialError{CredentialFailure::Other, "locked"});
    return real().read_secret(entry);
  }
  Status<CredentialError> write_secret(const CredentialEntry& entry, std::string_view secret) override {
    if (fail_writes) return err(CredentialError{CredentialFailure::Other, "locked"});
    return real().write_secret(entry, secret);
  }
  Status<CredentialError> delete_entry(const CredentialEntry& entry) override { return real().delete_entry(entry); }

  // Straight to the store, under the same names the commands use.
  std::optional<std::string> stored(std::string_view user) {
    auto entry = real().open_entry(std::string(settings::kAppIdentifier) + suffix_, user);
    auto secret = real().read_secret(entry.value());
    if (!secret.ok()) return std::nullopt;
    return secret.value();
  }
  void put(std::string_view user, std::string_view secret) {
    auto entry = open_entry(settings::kAppIdentifier, user);
    ASSERT_TRUE(real().write_secret(entry.value(), secret).ok());
  }

 private:
  static platform::CredentialService& real() { return platform::system_credential_service(); }
  std::string suffix_;
  std::mutex mutex_;  // the command table calls in from its pool threads
  std::vector<CredentialEntry> touched_;
};

}  // namespace wrenlow::testing
