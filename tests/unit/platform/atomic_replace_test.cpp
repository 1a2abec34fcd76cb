#include "platform/atomic_replace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file_identity.h"
#include "unit/base/temp_folder.h"

namespace wrenlow::platform {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ReplaceFileTest, ReplacesOrCreatesTheTarget) {
  testing::TempFolder folder;
  const auto target = folder / "config.toml";
  const auto temp = folder / "tmp";

  write(temp, "first");
  ASSERT_TRUE(replace_file(temp, target).ok());
  EXPECT_EQ(read_all(target), "first");
  EXPECT_FALSE(std::filesystem::exists(temp));

  write(temp, "second");
  const FileIdentity new_file = *file_identity(temp);
  ASSERT_TRUE(replace_file(temp, target).ok());
  EXPECT_EQ(read_all(target), "second");
  EXPECT_EQ(*file_identity(target), new_file);
  EXPECT_FALSE(std::filesystem::exists(temp));

  Status<> missing = replace_file(folder / "gone", target);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_all(target), "second");
}

TEST(ReplaceFileTest, ReaderNeverFindsTheTargetMissingOrPartial) {
  testing::TempFolder folder;
  const auto target = folder / "state.json";
  const std::string a(64 * 1024, 'a');
  const std::string b(64 * 1024, 'b');
  write(target, a);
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
    write(temp, i % 2 ? a : b);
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
  write(from, "mine");
  write(to, "theirs");
  Status<> refused = rename_no_replace(from, to);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "File exists (os error 17)");
  EXPECT_EQ(read_all(from), "mine");
  EXPECT_EQ(read_all(to), "theirs");

  std::filesystem::remove(to);
  ASSERT_TRUE(rename_no_replace(from, to).ok());
  EXPECT_EQ(read_all(to), "mine");
  EXPECT_FALSE(std::filesystem::exists(from));
}

}  // namespace
}  // namespace wrenlow::platform
