#include "codex_home/threads/thread_leftovers.h"

#include <gtest/gtest.h>

#include <functional>

#include "codex_home/threads/thread_journal.h"
#include "support/links.h"
#include "unit/codex_home/threads/thread_home.h"

namespace wrenlow::codex_home {
namespace {
namespace fs = std::filesystem;
using testing::present;
using testing::TempFolder;
using testing::write_file;

TEST(ThreadLeftoversTest, SweepsCopyFoldersAndTemporaryFilesOfTheThreadAreaOnly) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& home, const fs::path& outside)> arrange;
    std::vector<std::string> removed, kept;  // relative to the home, or to outside for "../"
  };
  const std::vector<Case> cases = {
      {"debris of killed moves",
       [](const fs::path& home, const fs::path&) {
         write_file(home / "backups-llm/threads-s-1/0.jsonl", "copy\n");
         fs::create_directories(home / "backups-llm/threads-s-2");
         write_file(home / "sessions/2026/01/01/wrenlow-tmp-7-a", "new\n");
         write_file(home / "archived_sessions/2025/wrenlow-tmp-8-b", "new\n");
         write_file(home / "wrenlow-tmp-9-c", "journal\n");
       },
       {"backups-llm/threads-s-1", "backups-llm/threads-s-2", "sessions/2026/01/01/wrenlow-tmp-7-a",
        "archived_sessions/2025/wrenlow-tmp-8-b", "wrenlow-tmp-9-c"},
       {}},
      {"what is not the thread area's debris",
       [](const fs::path& home, const fs::path&) {
         write_file(home / "backups-llm/config.toml.s", "backup\n");
         write_file(home / "backups-llm/managed-auth/wrenlow-tmp-1-d", "login\n");
         write_file(home / "other/wrenlow-tmp-2-e", "x\n");
         write_file(home / "sessions/2026/rollout-1.jsonl", "rollout\n");
         write_file(home / "sessions/threads-x/0.jsonl", "x\n");
         fs::create_directories(home / "sessions/wrenlow-tmp-folder");
       },
       {},
       {"backups-llm/config.toml.s", "backups-llm/managed-auth/wrenlow-tmp-1-d", "other/wrenlow-tmp-2-e",
        "sessions/2026/rollout-1.jsonl", "sessions/threads-x/0.jsonl", "sessions/wrenlow-tmp-folder"}},
      {"links leading out of the home",
       [](const fs::path& home, const fs::path& outside) {
         write_file(outside / "sessions/wrenlow-tmp-1-f", "x\n");
         write_file(outside / "threads-s-3/0.jsonl", "x\n");
         write_file(outside / "nested/wrenlow-tmp-2-g", "x\n");
         fs::create_directories(home / "backups-llm");
         fs::create_directories(home / "archived_sessions");
         ASSERT_TRUE(wrenlow_test::make_symlink(outside / "sessions", home / "sessions"));
         ASSERT_TRUE(wrenlow_test::make_symlink(outside / "threads-s-3", home / "backups-llm/threads-s-3"));
         ASSERT_TRUE(wrenlow_test::make_symlink(outside / "nested", home / "archived_sessions/nested"));
       },
       // The link named like a copy folder goes; nothing it leads to.
       {"backups-llm/threads-s-3"},
       {"../sessions/wrenlow-tmp-1-f", "../threads-s-3/0.jsonl", "../nested/wrenlow-tmp-2-g"}},
  };
  for (const auto& c : cases) {
    for (bool journal : {false, true}) {
      TempFolder root;
      const fs::path home = root.path() / "home";
      const fs::path outside = root.path() / "outside";
      fs::create_directories(home);
      fs::create_directories(outside);
      c.arrange(home, outside);
      if (journal) write_file(home / kThreadJournalName, "{}");
      sweep_thread_leftovers(home);
      const auto where = [&](const std::string& r) { return r.starts_with("../") ? outside / r.substr(3) : home / r; };
      for (const auto& r : c.removed) {
        // With a journal present its copies may still be needed: nothing is touched.
        EXPECT_EQ(wrenlow_test::name_exists(where(r)), journal) << c.name << ": " << r;
      }
      for (const auto& k : c.kept) EXPECT_TRUE(present(where(k))) << c.name << ": " << k;
    }
  }
}

}  // namespace
}  // namespace wrenlow::codex_home
