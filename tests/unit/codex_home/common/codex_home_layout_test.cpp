// The names inside a Codex home are those Codex itself and earlier versions of this program use:
// a changed name would strand the files already on users' disks, so each is written out here.
#include "codex_home/common/codex_home_layout.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;

TEST(CodexHomeLayout, EveryPathInsideTheHome) {
  const CodexHomeLayout layout(fs::path("/h/.codex"));
  const std::vector<std::pair<fs::path, const char*>> cases = {
      {layout.config_toml(), "/h/.codex/config.toml"},
      {layout.auth_json(), "/h/.codex/auth.json"},
      {layout.config_journal(), "/h/.codex/wrenlow-config-transaction.json"},
      {layout.account_lock(), "/h/.codex/wrenlow-account.lock"},
      {layout.thread_journal(), "/h/.codex/wrenlow-thread-provider.json"},
      {layout.state_db(), "/h/.codex/state_5.sqlite"},
      {layout.history_db(), "/h/.codex/thread_history_1.sqlite"},
      {layout.sessions(), "/h/.codex/sessions"},
      {layout.archived_sessions(), "/h/.codex/archived_sessions"},
      {layout.backups(), "/h/.codex/backups-llm"},
      {layout.original_account(), "/h/.codex/backups-llm/original-account.json"},
      {layout.managed_auth(), "/h/.codex/backups-llm/managed-auth"},
      {layout.personal_auth(), "/h/.codex/backups-llm/managed-auth/personal.auth"},
      {layout.staging_record(), "/h/.codex/backups-llm/managed-auth/state.json"},
      {layout.backup_of(CodexHomeLayout::kConfigToml, "20240102-030405"),
       "/h/.codex/backups-llm/config.toml.20240102-030405"},
      {layout.thread_copy_folder("stamp", "u-1"), "/h/.codex/backups-llm/threads-stamp-u-1"},
      {layout.at(CodexHomeLayout::kPersonalAuth), "/h/.codex/backups-llm/managed-auth/personal.auth"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(path.generic_string(), expected);
}

TEST(CodexHomeLayout, PreservedLoginLocations) {
  const std::string location = CodexHomeLayout::preserved_location("0f1e");
  EXPECT_EQ(location, "backups-llm/managed-auth/preserved-0f1e.auth");
  EXPECT_TRUE(CodexHomeLayout::is_preserved_location(location));
  for (const char* other : {"auth.json", "backups-llm/managed-auth/personal.auth", "preserved-x.auth"}) {
    EXPECT_FALSE(CodexHomeLayout::is_preserved_location(other)) << other;
  }
}

}  // namespace
}  // namespace wrenlow::codex_home
