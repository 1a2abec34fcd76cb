#include "platform/atomic_replace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/file_identity.h"
#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

TEST(ReplaceFileTest, ReplacesOrCreatesTheTarget) {
  testing::TempFolder folder;
  const auto target = folder / "config.toml";
  const auto temp = folder / "tmp";

  testing::write_text(temp, "first");
  ASSERT_TRUE(replace_file(temp, target).ok());
  EXPECT_EQ(testing::read_text(target), "first");
  EXPECT_FALSE(std::filesystem::exists(temp));

  testing::write_text(temp, "second");
  const FileIdentity new_file = *file_identity(temp);
  ASSERT_TRUE(replace_file(temp, target).ok());
  EXPECT_EQ(testing::read_text(target), "second");
  EXPECT_EQ(*file_identity(target), new_file);
  EXPECT_FALSE(std::filesystem::exists(temp));

  Status<> missing = replace_file(folder / "gone", target);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(testing::read_text(target), "second");
}

TEST(ReplaceFileTest, ReaderNeverFindsTheTargetMissingOrPartial) {
  testing::TempFolder folder;
  const auto target = folder / "state.json";
  const std::string a(64 * 1024, 'a');
  const std::string b(64 * 1024, 'b');
  testing::write_text(target, a);
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::ifstream in(target, std::ios::binary);
      if (!in) {
        ++bad_reads;
        continue;
      }
      std::ostringstream out;
      out << in.rdbuf();
      if (out.str() != a && out.str() != b) ++bad_reads;
    }
  });
  for (int i = 0; i < 200; ++i) {
    const auto temp = folder / ("tmp-" + std::to_string(i));
    testing::write_text(temp, i % 2 ? a : b);
    ASSERT_TRUE(replace_file(temp, target).ok());
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
}

TEST(RenameNoReplaceTest, RefusesAnExistingTarget) {
  testing::TempFolder folder;
  const auto from = folder / "personal.auth";
  const auto to = folder / "auth.json";
  testing::write_text(from, "mine");
  testing::write_text(to, "theirs");
  Status<> refused = rename_no_replace(from, to);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "File exists (os error 17)");
  EXPECT_EQ(testing::read_text(from), "mine");
  EXPECT_EQ(testing::read_text(to), "theirs");

  std::filesystem::remove(to);
  ASSERT_TRUE(rename_no_replace(from, to).ok());
  EXPECT_EQ(testing::read_text(to), "mine");
  EXPECT_FALSE(std::filesystem::exists(from));
}

}  // namespace
}  // namespace wrenlow::platform
