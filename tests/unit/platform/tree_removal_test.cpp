#include <gtest/gtest.h>

#include "platform/no_follow_files.h"
#include "support/links.h"
#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

namespace fs = std::filesystem;

TEST(TreeRemovalTest, RemovesAWholeTreeAndAnAbsentNameIsNoFailure) {
  testing::TempFolder folder;
  const fs::path tree = folder / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  fs::create_directories(tree / "empty");
  testing::write_text(tree / "top.txt", "1");
  testing::write_text(tree / "a" / "b" / "c" / "deep.txt", "2");
  testing::write_text(tree / "a" / "read-only.txt", "3");
  fs::permissions(tree / "a" / "read-only.txt", fs::perms::owner_read);
  testing::write_text(folder / "beside.txt", "keep");

  EXPECT_FALSE(remove_tree_no_follow(tree));
  EXPECT_FALSE(wrenlow_test::name_exists(tree));
  EXPECT_EQ(testing::read_text(folder / "beside.txt"), "keep");
  EXPECT_FALSE(remove_tree_no_follow(tree));
  EXPECT_FALSE(remove_tree_no_follow(folder / "beside.txt"));
  EXPECT_FALSE(wrenlow_test::name_exists(folder / "beside.txt"));
}

TEST(TreeRemovalTest, LinksLoseOnlyTheirNameAtTheTopAndBelow) {
  testing::TempFolder folder;
  const fs::path outside = folder / "outside";
  fs::create_directories(outside / "inner");
  testing::write_text(outside / "inner" / "kept.txt", "keep");
  testing::write_text(outside / "file.txt", "keep too");
  const fs::path tree = folder / "tree";
  fs::create_directories(tree / "sub");
  ASSERT_TRUE(wrenlow_test::make_symlink(outside, tree / "folder-link"));
  ASSERT_TRUE(wrenlow_test::make_symlink(outside, tree / "sub" / "deeper-link"));
  ASSERT_TRUE(wrenlow_test::make_symlink(outside / "file.txt", tree / "file-link"));
  ASSERT_TRUE(wrenlow_test::make_symlink(outside, folder / "top-link"));

  EXPECT_FALSE(remove_tree_no_follow(folder / "top-link"));
  EXPECT_FALSE(wrenlow_test::name_exists(folder / "top-link"));
  EXPECT_FALSE(remove_tree_no_follow(tree));
  EXPECT_FALSE(wrenlow_test::name_exists(tree));
  EXPECT_EQ(testing::read_text(outside / "inner" / "kept.txt"), "keep");
  EXPECT_EQ(testing::read_text(outside / "file.txt"), "keep too");
}

}  // namespace
}  // namespace wrenlow::platform
