#include "base/path_text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/text.h"
#include "support/temp_folder.h"
#include "support/test_system.h"

namespace wrenlow {
namespace {

TEST(PathText, ChineseNamesSurviveTheRoundTripAndReachTheFileSystem) {
  const std::string name = "用户 Ünïcode 😀.txt";
  const std::filesystem::path path = path_from_utf8(name);
  EXPECT_EQ(path_to_utf8(path), name);
  // The file name the system stores is the same text: listing the folder gives it back.
  testing::TempFolder folder;
  std::ofstream(folder.path() / path) << "x";
  std::string listed;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    listed = path_to_utf8(entry.path().filename());
  }
  EXPECT_EQ(listed, name);
}

TEST(PathText, ComponentsSplitOnTheSeparator) {
  const std::filesystem::path path = path_from_utf8("文件夹/子目录/名字.json");
  EXPECT_EQ(path_to_utf8(path.filename()), "名字.json");
  EXPECT_EQ(path_to_utf8(path.parent_path().filename()), "子目录");
  EXPECT_EQ(path_to_utf8(path.extension()), ".json");
}

TEST(PathText, ANameWithoutAUtf8FormIsToldApartAndComesOutLossy) {
  const std::filesystem::path stray = wrenlow_test::path_without_utf8("a", "b");
  EXPECT_FALSE(path_has_utf8_form(stray));
  EXPECT_EQ(utf8_lossy(path_to_utf8(stray)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(path_has_utf8_form(path_from_utf8("用户/😀")));
}

// Text that is not UTF-8 (bytes of another code page, as GBK's 张 is) makes a path without any
// exception; where names are UTF-16 its stray bytes read as U+FFFD, elsewhere the bytes stay.
TEST(PathText, TextThatIsNotUtf8StillMakesAPath) {
  const std::filesystem::path path = path_from_utf8(
      "a\xD5\xC5"
      "b");
#ifdef _WIN32
  EXPECT_EQ(path.native(),
            L"a\xFFFD\xFFFD"
            L"b");
#else
  EXPECT_EQ(path.native(),
            "a\xD5\xC5"
            "b");
#endif
}

}  // namespace
}  // namespace wrenlow
