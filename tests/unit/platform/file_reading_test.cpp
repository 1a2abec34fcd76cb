// Reading files that others may rename, replace or delete meanwhile, on every system.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/path_text.h"
#include "platform/atomic_replace.h"
#include "platform/file_handle.h"
#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

TEST(FileReadingTest, AWholeFileReadTellsNoFileFromAFileItCannotRead) {
  TempFolder temp;
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  write_text(temp / path_from_utf8("大"), big);
  write_text(temp / "empty", "");
  fs::create_directories(temp / "folder");
  const struct {
    const char* name;
    fs::path path;
    std::optional<std::string> bytes;
  } found[] = {
      {"larger than one read", temp / path_from_utf8("大"), big},
      {"empty", temp / "empty", std::string()},
      {"no such file", temp / "missing", std::nullopt},
      {"no such folder on the way", temp / "missing" / "below", std::nullopt},
  };
  for (const auto& c : found) {
    Result<std::optional<std::string>> read = read_whole_file(c.path);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    EXPECT_EQ(*read, c.bytes) << c.name;
  }
  // Linux opens a folder and refuses to read it; Windows refuses to open it.
  Result<std::optional<std::string>> folder_read = read_whole_file(temp / "folder");
  ASSERT_FALSE(folder_read.ok());
#ifdef _WIN32
  // ERROR_ACCESS_DENIED, in the system's language: its sentence ends in "." or, in Chinese, "。".
  EXPECT_TRUE(folder_read.error().ends_with(". (os error 5)") || folder_read.error().ends_with("。 (os error 5)"))
      << folder_read.error();
#else
  EXPECT_EQ(folder_read.error(), "Is a directory (os error 21)");
#endif
}

TEST(FileReadingTest, AFileOpenForReadingMayBeRenamedAndRemoved) {
  TempFolder temp;
  write_text(temp / "record.json", "old");
  Result<FileHandle> reader = open_existing_read_only(temp / "record.json");
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_FALSE(write_all(*reader, "x").ok()) << "opened for reading only";
  Status<> moved = rename_no_replace(temp / "record.json", temp / "aside");
  ASSERT_TRUE(moved.ok()) << moved.error();
  std::error_code removed;
  fs::remove(temp / "aside", removed);
  EXPECT_FALSE(removed) << removed.message();
  char buffer[8];
  Result<std::size_t> read = read_at(*reader, 0, buffer);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(std::string(buffer, *read), "old");
  EXPECT_FALSE(open_existing_read_only(temp / "record.json").ok());
}

TEST(FileReadingTest, AWholeFileReadNeverStopsARenameOfTheFile) {
  TempFolder temp;
  const fs::path path = temp / "journal.json";
  const fs::path aside = temp / "aside";
  write_text(path, std::string(1 << 20, 'j'));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      if (read_whole_file(path).ok()) ++reads;
    }
  });
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    if (!rename_no_replace(path, aside).ok()) {
      ++refused;
      continue;
    }
    while (!rename_no_replace(aside, path).ok()) ++refused;
  }
  done = true;
  reader.join();
  EXPECT_EQ(refused, 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace wrenlow::platform
