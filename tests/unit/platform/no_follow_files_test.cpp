#include "platform/no_follow_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/temp_folder.h"
#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

namespace fs = std::filesystem;

TEST(NoFollowFilesTest, WritesCreateOrEmptyARegularFile) {
  testing::TempFolder folder;
  const fs::path file = folder / "signal";
  ASSERT_TRUE(write_file_no_follow(file, "restore").ok());
  EXPECT_EQ(testing::read_text(file), "restore");
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_TRUE(write_file_no_follow(file, "x").ok());
  EXPECT_EQ(testing::read_text(file), "x");
  EXPECT_FALSE(is_link_or_reparse_point(file).value());
  EXPECT_FALSE(is_link_or_reparse_point(folder / "missing").value());
}

TEST(NoFollowFilesTest, LinksAndOtherKindsAreRefusedUntouched) {
  testing::TempFolder folder;
  const fs::path victim = folder / "victim";
  testing::write_text(victim, "keep");
  struct Case {
    const char* name;
    fs::path path;
  };
  fs::create_symlink(victim, folder / "link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder / "dir");
  const Case cases[] = {{"link to a file", folder / "link"},
                        {"dangling link", folder / "dangling"},
                        {"fifo", folder / "fifo"},
                        {"folder", folder / "dir"}};
  for (const Case& c : cases) EXPECT_FALSE(write_file_no_follow(c.path, "restore").ok()) << c.name;
  EXPECT_EQ(testing::read_text(victim), "keep");
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
  EXPECT_TRUE(is_link_or_reparse_point(folder / "link").value());
  EXPECT_TRUE(is_link_or_reparse_point(folder / "dangling").value());
  // Here every link is a symbolic link, which names another file.
  EXPECT_TRUE(is_name_surrogate_link(folder / "link").value());
  EXPECT_TRUE(is_name_surrogate_link(folder / "dangling").value());
  EXPECT_FALSE(is_name_surrogate_link(folder / "dir").value());
  EXPECT_FALSE(is_name_surrogate_link(folder / "nowhere").value());
}

TEST(TemporaryFolderTest, TmpdirElseTmp) {
  const auto saved = environment_variable("TMPDIR");
  ASSERT_TRUE(set_environment_variable("TMPDIR", "/var/tmp/x").ok());
  EXPECT_EQ(temporary_folder().value(), fs::path("/var/tmp/x"));
  ASSERT_TRUE(unset_environment_variable("TMPDIR").ok());
  EXPECT_EQ(temporary_folder().value(), fs::path("/tmp"));
  if (saved) (void)set_environment_variable("TMPDIR", *saved);
}

}  // namespace
}  // namespace wrenlow::platform
