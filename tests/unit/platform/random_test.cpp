#include "platform/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace wrenlow::platform {
namespace {

TEST(RandomBytesTest, FillsTheWholeBuffer) {
  // Large enough that the kernel may answer in parts; every 4 KiB page must be touched.
  std::vector<std::uint8_t> bytes(1 << 20, 0);
  ASSERT_TRUE(random_bytes(bytes).ok());
  for (std::size_t page = 0; page < bytes.size(); page += 4096) {
    bool any = false;
    for (std::size_t i = page; i < page + 4096; ++i) any |= bytes[i] != 0;
    EXPECT_TRUE(any) << "page at " << page << " left as zeros";
  }
  EXPECT_TRUE(random_bytes({}).ok());
}

TEST(RandomUuidTest, FreshVersionFourTexts) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    Result<std::string> text = new_uuid_text();
    ASSERT_TRUE(text.ok()) << text.error();
    ASSERT_TRUE(std::regex_match(*text, form)) << *text;
    seen.insert(*text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace wrenlow::platform
