#include "io/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "base/fault_points.h"
#include "support/links.h"
#include "support/private_access.h"
#include "unit/codex_home/common/test_files.h"

namespace wrenlow::io {
namespace {

namespace fs = std::filesystem;
using codex_home::testing::names_starting_with;
using codex_home::testing::TempFolder;
using codex_home::testing::write_file;
using wrenlow_test::access_text;
using wrenlow_test::give_shared_access;
using wrenlow_test::has_private_access;

TEST(WriteFileAtomically, WritesPrivateFileAndLeavesNoTemporary) {
  struct Case {
    const char* name;
    const char* target;
    std::optional<std::string> previous;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"absent target", "document.toml", std::nullopt, "model = \"a\"\n"},
      {"present target with another access list", "document.toml", "old content, longer than the new\n", "new"},
      {"missing parent folders two levels deep", "a/b/state.json", std::nullopt, "{}"},
      {"empty bytes", "empty", "not empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path target = dir / c.target;
    if (c.previous) {
      write_file(target, *c.previous);
      ASSERT_TRUE(give_shared_access(target));
    }
    auto written = write_file_atomically(target, c.bytes);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(codex_home::testing::read_file(target), c.bytes);
    EXPECT_TRUE(has_private_access(target));
    EXPECT_TRUE(names_starting_with(target.parent_path(), "wrenlow-").empty());
  }
}

TEST(WriteFileAtomically, CreatedParentFoldersArePrivate) {
  TempFolder dir;
  ASSERT_TRUE(write_file_atomically(dir / "a/b/file", "x").ok());
  EXPECT_TRUE(has_private_access(dir / "a"));
  EXPECT_TRUE(has_private_access(dir / "a/b"));
}

TEST(WriteFileAtomically, InjectedFailureAtEachStepKeepsThePreviousFile) {
  for (const char* point : {"atomic_write.create_folder", "atomic_write.create_temp", "atomic_write.write_temp",
                            "atomic_write.write_temp_half", "atomic_write.sync_temp", "atomic_write.rename"}) {
    SCOPED_TRACE(point);
    TempFolder dir;
    const fs::path target = dir / "document.toml";
    write_file(target, "previous");
    std::vector<std::string> seen;
    ScopedFaultHook hook([&](std::string_view name) -> Status<> {
      seen.emplace_back(name);
      if (name == point) return err("injected failure");
      return Ok{};
    });
    auto written = write_file_atomically(target, "next bytes");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "injected failure");
    EXPECT_EQ(codex_home::testing::read_file(target), "previous");
    EXPECT_EQ(seen.back(), point) << "the write went on after its failed step";
    EXPECT_TRUE(names_starting_with(dir.path(), "wrenlow-").empty());
  }
}

// The system's own codes: a rename over a folder, and a parent folder that is a file.
#ifdef _WIN32
constexpr const char* kTargetIsAFolder = "(os error 5)";  // ERROR_ACCESS_DENIED, from MoveFileExW
constexpr const char* kParentIsAFile = "(os error 267)";  // ERROR_DIRECTORY
#else
constexpr const char* kTargetIsAFolder = "(os error 21)";      // EISDIR
constexpr const char* kParentIsAFile = "(os error 20)";        // ENOTDIR
#endif

TEST(WriteFileAtomically, SystemFailuresCarryTheSystemText) {
  struct Case {
    const char* name;
    std::function<fs::path(const TempFolder&)> setup;  // prepares the folder, gives the target
    const char* error_contains;
  };
  const std::vector<Case> cases = {
      {"target is a folder",
       [](const TempFolder& dir) {
         fs::create_directories(dir / "document.toml/inner");
         return dir / "document.toml";
       },
       kTargetIsAFolder},
      {"parent is a file",
       [](const TempFolder& dir) {
         write_file(dir / "file", "x");
         return dir / "file/document.toml";
       },
       kParentIsAFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path target = c.setup(dir);
    auto written = write_file_atomically(target, "bytes");
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find(c.error_contains), std::string::npos) << written.error();
    EXPECT_TRUE(names_starting_with(dir.path(), "wrenlow-").empty());
  }
  TempFolder dir;
  fs::create_directories(dir / "document.toml/inner");
  ASSERT_FALSE(write_file_atomically(dir / "document.toml", "x").ok());
  EXPECT_TRUE(fs::is_directory(dir / "document.toml/inner"));
}

// A failure names its step, and a refused rename carries the system's own code beside its words;
// a step that gives no code carries none.
TEST(WriteFileAtomically, AFailureNamesItsStepAndTheRenamesCode) {
#ifdef _WIN32
  const std::error_code refused(5, std::system_category());  // ERROR_ACCESS_DENIED, from MoveFileExW
#else
  const std::error_code refused(21, std::generic_category());  // EISDIR, from rename(2)
#endif
  TempFolder dir;
  fs::create_directories(dir / "document.toml/inner");
  auto written = replace_file_contents(dir / "document.toml", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().step, WriteStep::kRename);
  EXPECT_EQ(written.error().code, refused);
  EXPECT_NE(written.error().text.find(kTargetIsAFolder), std::string::npos) << written.error().text;

  write_file(dir / "file", "x");
  written = replace_file_contents(dir / "file/document.toml", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().step, WriteStep::kCreateFolder);
  EXPECT_FALSE(written.error().code);
  EXPECT_TRUE(names_starting_with(dir.path(), "wrenlow-").empty());
}

TEST(WriteFileAtomically, ReplacesALinkAtTheTargetWithoutWritingThroughIt) {
  TempFolder dir;
  write_file(dir / "elsewhere", "must stay");
  ASSERT_TRUE(wrenlow_test::make_symlink(dir / "elsewhere", dir / "document.toml"));
  ASSERT_TRUE(write_file_atomically(dir / "document.toml", "new").ok());
  EXPECT_FALSE(wrenlow_test::is_symlink(dir / "document.toml"));
  EXPECT_EQ(codex_home::testing::read_file(dir / "document.toml"), "new");
  EXPECT_EQ(codex_home::testing::read_file(dir / "elsewhere"), "must stay");
}

// A reader running next to a stream of replaces always finds one complete version.
TEST(WriteFileAtomically, ConcurrentReaderNeverSeesNoFileOrAPart) {
  TempFolder dir;
  const fs::path target = dir / "journal.json";
  const std::string a(64 * 1024, 'a');
  const std::string b(48 * 1024, 'b');
  ASSERT_TRUE(write_file_atomically(target, a).ok());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto content = codex_home::testing::read_file(target);
      if (!content || (*content != a && *content != b)) ++bad;
      ++reads;
    }
  });
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(write_file_atomically(target, i % 2 ? a : b).ok());
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
}

// A launcher and the texts it reads are no one's secret: they take the asked permissions before
// they get the name. Windows has no mode bits; there the file keeps its owner-only list.
TEST(WriteFileAtomically, AskedPermissionsReplaceThePrivateOnes) {
  struct Case {
    const char* name;
    fs::perms asked;
  };
  for (const Case& c : {Case{"file", kSharedFile}, Case{"program", kSharedProgram}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path target = dir / "LaunchCodex.exe";
    write_file(target, "old");
    ASSERT_TRUE(write_file_atomically(target, "new", {.permissions = c.asked, .read_back = false}).ok());
    EXPECT_EQ(codex_home::testing::read_file(target), "new");
#ifdef _WIN32
    EXPECT_TRUE(has_private_access(target));
#else
    EXPECT_EQ(codex_home::testing::mode_of(target), c.asked);
#endif
    EXPECT_TRUE(names_starting_with(dir.path(), "wrenlow-").empty());
  }
}

// A file of no one's in particular (another program's settings, a copied app's manifest) gets what
// any new file in its folder gets, whatever the target had; so do the folders made on the way,
// compared with ones the test makes itself with the standard library.
TEST(WriteFileAtomically, TheDefaultAccessIsThatOfAnyNewFileThere) {
  const wrenlow_test::ScopedUmask umask(022);
  struct Case {
    const char* name;
    const char* target;
    bool private_before;  // an owner-only file was at the target
  };
  for (const Case& c : {Case{"absent target", "Preferences", false}, Case{"private target", "Preferences", true},
                        Case{"missing parent folders", "a/b/Preferences", false}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path target = dir / c.target;
    if (c.private_before) {
      write_file(target, "old");
      ASSERT_TRUE(wrenlow_test::give_private_access(target));
    }
    ASSERT_TRUE(
        write_file_atomically(target, "new",
                              {.access = FileAccess::kNewFileDefault, .permissions = std::nullopt, .read_back = false})
            .ok());
    EXPECT_EQ(codex_home::testing::read_file(target), "new");
    fs::create_directories(dir / "made/by/the test");
    std::ofstream(dir / "made" / "file", std::ios::binary) << "x";
    EXPECT_EQ(access_text(target), access_text(dir / "made" / "file"));
    EXPECT_FALSE(has_private_access(target));
    if (target.parent_path() != dir.path()) {
      EXPECT_EQ(access_text(dir / "a"), access_text(dir / "made"));
      EXPECT_EQ(access_text(dir / "a/b"), access_text(dir / "made/by"));
    }
    EXPECT_TRUE(names_starting_with(target.parent_path(), "wrenlow-").empty());
  }
}

// The new bytes are checked on the disk before the name moves: a temporary file that something
// else changed meanwhile never replaces the target.
TEST(WriteFileAtomically, ReadBackRefusesATemporaryChangedOnTheDisk) {
  for (const bool read_back : {true, false}) {
    SCOPED_TRACE(read_back ? "read back" : "not read back");
    TempFolder dir;
    const fs::path target = dir / "Preferences";
    write_file(target, "previous");
    ScopedFaultHook hook([&](std::string_view name) -> Status<> {
      if (name != "atomic_write.sync_temp") return Ok{};
      for (const std::string& temp : names_starting_with(dir.path(), std::string(kTemporaryPrefix))) {
        std::ofstream(dir / temp, std::ios::binary | std::ios::app) << "tail";
      }
      return Ok{};
    });
    auto written = write_file_atomically(target, "next", {.permissions = std::nullopt, .read_back = read_back});
    if (read_back) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(codex_home::testing::read_file(target), "previous");
    } else {
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_EQ(codex_home::testing::read_file(target), "nexttail");
    }
    EXPECT_TRUE(names_starting_with(dir.path(), "wrenlow-").empty());
  }
}

TEST(PrivateAcl, FoldersAndFilesGetOwnerOnlyAccess) {
  TempFolder dir;
  write_file(dir / "file", "x");
  fs::create_directories(dir / "folder");
  ASSERT_TRUE(give_shared_access(dir / "file"));
  ASSERT_TRUE(give_shared_access(dir / "folder"));
  ASSERT_TRUE(set_private_acl(dir / "file").ok());
  ASSERT_TRUE(set_private_acl(dir / "folder").ok());
  EXPECT_TRUE(has_private_access(dir / "file"));
  EXPECT_TRUE(has_private_access(dir / "folder"));
  auto missing = set_private_acl(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("认证文件权限操作失败：")) << missing.error();
}

TEST(PrivateAcl, SavedDescriptorRoundTrip) {
  TempFolder dir;
  write_file(dir / "login.json", "{}");
  ASSERT_TRUE(give_shared_access(dir / "login.json"));
  const std::string shared = access_text(dir / "login.json");
  auto saved = read_file_dacl(dir / "login.json");
  ASSERT_TRUE(saved.ok()) << saved.error();

  write_file(dir / "other", "{}");
  ASSERT_TRUE(set_private_acl(dir / "other").ok());
  auto other = read_file_dacl(dir / "other");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(check_saved_descriptor(*other, *saved));

  ASSERT_TRUE(apply_file_dacl(dir / "other", *saved).ok());
  auto after = read_file_dacl(dir / "other");
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(check_saved_descriptor(*after, *saved));
  EXPECT_EQ(access_text(dir / "other"), shared);
}

TEST(PrivateAcl, CheckSavedDescriptorRefusesUnusableBytes) {
  TempFolder dir;
  write_file(dir / "f", "");
  auto good = read_file_dacl(dir / "f");
  ASSERT_TRUE(good.ok());
  const std::string text(good->begin(), good->end());
  auto bytes = [](std::string_view s) { return SavedDescriptor(s.begin(), s.end()); };
  EXPECT_TRUE(check_saved_descriptor(*good, *good));
  EXPECT_FALSE(check_saved_descriptor(*good, {}));
  EXPECT_FALSE(check_saved_descriptor({}, {}));
  // Cut short: on both systems no longer a whole descriptor.
  EXPECT_FALSE(check_saved_descriptor(bytes(text.substr(0, 19)), bytes(text.substr(0, 19))));
  EXPECT_FALSE(check_saved_descriptor(bytes("D:P(A;;FA;;;SY)"), bytes("D:P(A;;FA;;;SY)")));
}

TEST(RestoreAuthPermissions, AppliesAndVerifiesTheSavedList) {
  TempFolder dir;
  const fs::path auth = dir / "login.json";
  write_file(auth, "{}");
  ASSERT_TRUE(give_shared_access(auth));
  const std::string shared = access_text(auth);
  auto saved = read_file_dacl(auth);
  ASSERT_TRUE(saved.ok());
  ASSERT_TRUE(set_private_acl(auth).ok());

  auto restored = restore_auth_permissions(auth, *saved);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(access_text(auth), shared);

  ASSERT_TRUE(set_private_acl(auth).ok());
  auto empty = restore_auth_permissions(auth, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "认证权限记录无效");
  EXPECT_TRUE(has_private_access(auth));

  const std::string junk = "D:P(A;;FA;;;SY)";
  auto refused = restore_auth_permissions(auth, SavedDescriptor(junk.begin(), junk.end()));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("认证文件权限操作失败：")) << refused.error();
  EXPECT_TRUE(has_private_access(auth));
}

}  // namespace
}  // namespace wrenlow::io
