// The remembered vendor login that both MSIX migration steps compare with the page's device token.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codex_home/config/credential_store.h"
#include "platform/credentials.h"

namespace wrenlow::chatgpt::testing {

inline constexpr const char* kMigrationToken = "wl-dev-key-0123456789abcdef";

inline void remember_login(platform::CredentialService& store, const std::string& token) {
  records::PersistedSessionRecord record;
  record.session.userId = "user-1";
  record.session.deviceId = "device-1";
  record.session.deviceToken = token;
  record.session.displayToken = "wl-d…def";
  ASSERT_TRUE(codex_home::save_persisted_session(record, store));
}

}  // namespace wrenlow::chatgpt::testing
