#include "platform/file_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

TEST(FileIdentityTest, SameFileThroughLinksDifferentFilesDiffer) {
  testing::TempFolder folder;
  const auto file = folder / "a";
  const auto other = folder / "b";
  { std::ofstream(file) << "a"; }
  { std::ofstream(other) << "a"; }
  ASSERT_EQ(::link(file.c_str(), (folder / "hard").c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), (folder / "soft").c_str()), 0);

  const Result<FileIdentity> id = file_identity(file);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*file_identity(folder / "hard"), *id);
  EXPECT_EQ(*file_identity(folder / "soft"), *id);
  EXPECT_NE(*file_identity(other), *id);

  Result<FileHandle> open = open_existing_read_write(folder / "soft");
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ(*file_identity(*open), *id);

  const Result<FileIdentity> missing = file_identity(folder / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(file_identity(FileHandle()).ok());
}

TEST(FinalPathTest, ResolvesLinksAndDots) {
  testing::TempFolder folder;
  const std::filesystem::path real = *final_path(folder.path());  // the temp folder may be a link
  std::filesystem::create_directories(folder / "real" / "inner");
  ASSERT_EQ(::symlink((folder / "real").c_str(), (folder / "alias").c_str()), 0);

  const struct {
    std::filesystem::path input;
    std::filesystem::path expected;
  } cases[] = {
      {folder / "alias" / "inner", real / "real" / "inner"},
      {folder / "real" / "inner" / ".." / "." / "inner", real / "real" / "inner"},
      {folder / "alias", real / "real"},
  };
  for (const auto& c : cases) {
    Result<std::filesystem::path> resolved = final_path(c.input);
    ASSERT_TRUE(resolved.ok()) << c.input;
    EXPECT_EQ(*resolved, c.expected);
  }
  EXPECT_FALSE(final_path(folder / "alias" / "missing").ok());
}

}  // namespace
}  // namespace wrenlow::platform
