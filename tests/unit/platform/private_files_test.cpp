#include "platform/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An open umask must not widen the private modes, and a strict one must not narrow them.
class UmaskTest : public ::testing::TestWithParam<mode_t> {
 protected:
  void SetUp() override { saved_ = ::umask(GetParam()); }
  void TearDown() override { ::umask(saved_); }
  mode_t saved_ = 0;
  testing::TempFolder folder_;
};

TEST_P(UmaskTest, PrivateFileIsOwnerOnlyAndWritable) {
  const auto path = folder_ / "secret.json";
  Result<FileHandle> file = create_private_file(path);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(mode_of(path), 0600u);
  ASSERT_TRUE(write_all(*file, "{\"token\":1}").ok());
  ASSERT_TRUE(sync_file(*file).ok());
  file->close();
  EXPECT_EQ(testing::read_text(path), "{\"token\":1}");
}

TEST_P(UmaskTest, CreatedFolderLevelsAreOwnerOnlyExistingOnesKept) {
  const auto existing = folder_ / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
  const auto deep = existing / "a" / "b" / "c";
  Status<> made = create_private_directories(deep);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(mode_of(existing), 0755u);
  for (const auto& level : {existing / "a", existing / "a" / "b", deep}) {
    EXPECT_EQ(mode_of(level), 0700u) << level;
  }
  // Again: everything exists now, nothing changes.
  EXPECT_TRUE(create_private_directories(deep).ok());

  const auto single = folder_ / "single";
  ASSERT_TRUE(create_private_directory(single).ok());
  EXPECT_EQ(mode_of(single), 0700u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, UmaskTest, ::testing::Values(mode_t{0}, mode_t{022}, mode_t{0277}));

TEST(PrivateFileTest, CreationIsExclusive) {
  testing::TempFolder folder;
  const auto path = folder / "once";
  ASSERT_TRUE(create_private_file(path).ok());
  Result<FileHandle> again = create_private_file(path);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists (os error 17)");
}

TEST(PrivateFileTest, SymbolicLinkAtThePathIsNotFollowed) {
  testing::TempFolder folder;
  const auto victim = folder / "victim";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  const struct {
    const char* name;
    std::filesystem::path target;
  } links[] = {{"to_existing", victim}, {"dangling", folder / "not-there"}};
  for (const auto& link : links) {
    SCOPED_TRACE(link.name);
    const auto path = folder / link.name;
    ASSERT_EQ(::symlink(link.target.c_str(), path.c_str()), 0);
    Result<FileHandle> file = create_private_file(path);
    EXPECT_FALSE(file.ok());
    EXPECT_TRUE(std::filesystem::is_symlink(path));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "not-there"));
  EXPECT_EQ(testing::read_text(victim), "keep");
  EXPECT_EQ(mode_of(victim), 0644u);
}

TEST(PrivateFolderTest, Failures) {
  testing::TempFolder folder;
  const auto file = folder / "plain";
  { std::ofstream(file) << "x"; }
  Status<> under_file = create_private_directories(file / "sub");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(create_private_directories(file).ok());
  Status<> twice = create_private_directory(folder.path());
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "File exists (os error 17)");
}

TEST(PrivatePermissionsTest, FileBecomes0600AndFolder0700) {
  testing::TempFolder folder;
  const auto file = folder / "f";
  const auto dir = folder / "d";
  { std::ofstream(file) << "x"; }
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_TRUE(set_private_permissions(file).ok());
  ASSERT_TRUE(set_private_permissions(dir).ok());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);

  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  Result<FileHandle> open = open_existing_read_write(file);
  ASSERT_TRUE(open.ok()) << open.error();
  ASSERT_TRUE(set_private_permissions(*open).ok());
  EXPECT_EQ(mode_of(file), 0600u);

  Status<> missing = set_private_permissions(folder / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(SyncTest, ExistingFileAndFolder) {
  testing::TempFolder folder;
  const auto file = folder / "journal";
  { std::ofstream(file) << "x"; }
  EXPECT_TRUE(sync_existing_file(file).ok());
  EXPECT_TRUE(sync_directory(folder.path()).ok());
  EXPECT_FALSE(sync_existing_file(folder / "missing").ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));  // never created by the sync
  EXPECT_FALSE(sync_directory(file).ok());
}

}  // namespace
}  // namespace wrenlow::platform
