// What killed writes leave in a Codex home is cleared away by the next switch's replay, once the
// journals are settled, and nothing else is.
#include "codex_home/config/switch_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/config_journal.h"
#include "io/atomic_file.h"
#include "support/links.h"
#include "support/temp_folder.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

std::string temp_name(const std::string& tail) { return std::string(io::kTemporaryPrefix) + tail; }

void put(const fs::path& path, const std::string& bytes = "{\"tokens\":{}}") {
  fs::create_directories(path.parent_path());
  write_text(path, bytes);
}

struct Home {
  Home() : layout(dir.path() / ".codex") {
    // Leftovers in every folder a switch writes in.
    leftovers = {layout.codex_home() / temp_name("41-a"), layout.backups() / temp_name("41-b"),
                 layout.managed_auth() / temp_name("41-c"), layout.sessions() / "2026/01/01" / temp_name("41-d"),
                 layout.archived_sessions() / "2025/12/31" / temp_name("41-e")};
    for (const fs::path& path : leftovers) put(path);
    EXPECT_TRUE(
        wrenlow_test::make_symlink(layout.codex_home() / "nowhere", layout.codex_home() / temp_name("41-link")));
    leftovers.push_back(layout.codex_home() / temp_name("41-link"));
    // A copy folder of a thread migration killed before its journal named it.
    put(layout.thread_copy_folder("s", "u") / temp_name("41-f"));
    leftovers.push_back(layout.thread_copy_folder("s", "u"));

    // What must stay: the documents, names that only look alike, a folder of that name, and
    // leftovers reached only through links or outside the swept folders.
    put(layout.config_toml(), "model = \"mine\"\n");
    put(layout.auth_json());
    put(layout.codex_home() / "my-wrenlow-tmp-1");
    put(layout.codex_home() / "wrenlow-tmp");
    fs::create_directories(layout.codex_home() / temp_name("folder") / "inner");
    put(layout.codex_home() / "other" / temp_name("41-g"));
    put(dir.path() / "elsewhere" / temp_name("41-h"));
    EXPECT_TRUE(wrenlow_test::make_symlink(dir.path() / "elsewhere", layout.sessions() / "2026/linked"));
    kept = {layout.config_toml(),
            layout.auth_json(),
            layout.codex_home() / "my-wrenlow-tmp-1",
            layout.codex_home() / "wrenlow-tmp",
            layout.codex_home() / temp_name("folder") / "inner",
            layout.codex_home() / "other" / temp_name("41-g"),
            dir.path() / "elsewhere" / temp_name("41-h")};
  }
  TempFolder dir;
  CodexHomeLayout layout;
  std::vector<fs::path> leftovers, kept;
};

bool there(const fs::path& path) { return wrenlow_test::name_exists(path); }

TEST(SwitchSweep, TheReplayClearsAwayTemporaryFilesOfInterruptedReplaces) {
  Home h;
  ASSERT_TRUE(recover_config_journal(h.layout.codex_home()).ok());
  for (const fs::path& path : h.leftovers) EXPECT_FALSE(there(path)) << path;
  for (const fs::path& path : h.kept) EXPECT_TRUE(there(path)) << path;
}

TEST(SwitchSweep, NothingIsClearedWhileAJournalCannotBeSettled) {
  Home h;
  write_text(h.layout.config_journal(), "{\"committed\":");
  ASSERT_FALSE(recover_config_journal(h.layout.codex_home()).ok());
  for (const fs::path& path : h.leftovers) EXPECT_TRUE(there(path)) << path;
}

TEST(SwitchSweep, LinkedFoldersBelowTheHomeAreNotFollowed) {
  TempFolder dir;
  const CodexHomeLayout layout(dir.path() / ".codex");
  const fs::path outside = dir.path() / "outside";
  put(outside / temp_name("41-x"));
  fs::create_directories(layout.codex_home());
  ASSERT_TRUE(wrenlow_test::make_symlink(outside, layout.backups()));
  ASSERT_TRUE(wrenlow_test::make_symlink(outside, layout.sessions()));
  sweep_switch_leftovers(layout.codex_home());
  EXPECT_TRUE(there(outside / temp_name("41-x")));
}

}  // namespace
}  // namespace wrenlow::codex_home
