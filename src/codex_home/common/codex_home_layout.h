// Where everything lies inside a Codex home and its backups folder: the two documents Codex reads,
// this program's journals and lock file, Codex's thread databases and rollout folders, and what
// the switches keep in "backups-llm". Every path inside a home is made here, and only here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/path_text.h"

namespace wrenlow::codex_home {

class CodexHomeLayout {
 public:
  // Locations relative to the home, "/"-separated; the login locations are recorded in the
  // switch journal in exactly this form.
  static constexpr std::string_view kConfigToml = "config.toml";
  static constexpr std::string_view kAuthJson = "auth.json";
  static constexpr std::string_view kConfigJournal = "wrenlow-config-transaction.json";
  static constexpr std::string_view kAccountLock = "wrenlow-account.lock";
  static constexpr std::string_view kThreadJournal = "wrenlow-thread-provider.json";
  static constexpr std::string_view kStateDb = "state_5.sqlite";
  static constexpr std::string_view kHistoryDb = "thread_history_1.sqlite";
  static constexpr std::string_view kSessions = "sessions";
  static constexpr std::string_view kArchivedSessions = "archived_sessions";
  static constexpr std::string_view kBackups = "backups-llm";
  static constexpr std::string_view kOriginalAccount = "backups-llm/original-account.json";
  static constexpr std::string_view kManagedAuth = "backups-llm/managed-auth";
  static constexpr std::string_view kPersonalAuth = "backups-llm/managed-auth/personal.auth";
  static constexpr std::string_view kStagingRecord = "backups-llm/managed-auth/state.json";
  // Names inside "backups-llm": thread-copy folders start with this, preserved logins (in
  // "managed-auth") with the other.
  static constexpr std::string_view kThreadCopyPrefix = "threads-";
  static constexpr std::string_view kPreservedPrefix = "preserved-";

  explicit CodexHomeLayout(std::filesystem::path codex_home) : codex_home_(std::move(codex_home)) {}

  const std::filesystem::path& codex_home() const { return codex_home_; }
  // The home joined with a relative location.
  std::filesystem::path at(std::string_view location) const { return codex_home_ / path_from_utf8(location); }

  std::filesystem::path config_toml() const { return at(kConfigToml); }
  std::filesystem::path auth_json() const { return at(kAuthJson); }
  std::filesystem::path config_journal() const { return at(kConfigJournal); }
  std::filesystem::path account_lock() const { return at(kAccountLock); }
  std::filesystem::path thread_journal() const { return at(kThreadJournal); }
  std::filesystem::path state_db() const { return at(kStateDb); }
  std::filesystem::path history_db() const { return at(kHistoryDb); }
  std::filesystem::path sessions() const { return at(kSessions); }
  std::filesystem::path archived_sessions() const { return at(kArchivedSessions); }
  std::filesystem::path backups() const { return at(kBackups); }
  std::filesystem::path original_account() const { return at(kOriginalAccount); }
  std::filesystem::path managed_auth() const { return at(kManagedAuth); }
  std::filesystem::path personal_auth() const { return at(kPersonalAuth); }
  std::filesystem::path staging_record() const { return at(kStagingRecord); }

  // The copy a switch keeps of a document: "<file name>.<suffix>" in the backups folder.
  std::filesystem::path backup_of(std::string_view file_name, std::string_view suffix) const;
  // One migration's folder of rollout copies: "threads-<suffix>-<unique>" in the backups folder.
  std::filesystem::path thread_copy_folder(std::string_view suffix, std::string_view unique) const;

  // The location a login is set aside under when another takes its place.
  static std::string preserved_location(std::string_view unique);
  static bool is_preserved_location(std::string_view location);

 private:
  std::filesystem::path codex_home_;
};

}  // namespace wrenlow::codex_home
