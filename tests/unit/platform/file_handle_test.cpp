#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/posix/native_file.h"
#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

std::string read_range(const FileHandle& file, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  Result<std::size_t> got = read_at(file, offset, std::span<char>(out.data(), out.size()));
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
  out.resize(got.ok() ? *got : 0);
  return out;
}

TEST(FileHandleTest, OpensOnlyAnExistingFile) {
  testing::TempFolder folder;
  Result<FileHandle> missing = open_existing_read_write(folder / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

// The positional forms neither depend on nor move the position the plain write uses.
TEST(FileHandleTest, PositionalReadsAndWritesLeaveTheRestAlone) {
  testing::TempFolder folder;
  const auto path = folder / "r.jsonl";
  { std::ofstream(path) << "AAAA\nrest\n"; }
  Result<FileHandle> file = open_existing_read_write(path);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file_size(*file), 10u);

  ASSERT_TRUE(write_all_at(*file, 1, "BB").ok());
  EXPECT_EQ(read_range(*file, 0, 5), "ABBA\n");
  EXPECT_EQ(read_range(*file, 5, 100), "rest\n");
  EXPECT_EQ(read_range(*file, 10, 4), "");
  EXPECT_EQ(read_range(*file, 1000, 4), "");

  ASSERT_TRUE(write_all(*file, "C").ok());  // at the start: nothing moved the position
  ASSERT_TRUE(write_all_at(*file, 12, "end").ok());
  ASSERT_TRUE(sync_file(*file).ok());
  EXPECT_EQ(*file_size(*file), 15u);
  EXPECT_EQ(testing::read_text(path), std::string("CBBA\nrest\n\0\0end", 15));
}

TEST(FileHandleTest, ClosedAndMovedFromHandlesFailWithTheSystemsText) {
  testing::TempFolder folder;
  const auto path = folder / "f";
  { std::ofstream(path) << "x"; }
  Result<FileHandle> file = open_existing_read_write(path);
  ASSERT_TRUE(file.ok());
  FileHandle moved = std::move(*file);
  EXPECT_TRUE(moved.is_open());
  EXPECT_FALSE(file->is_open());
  Status<> on_moved_from = write_all(*file, "x");
  ASSERT_FALSE(on_moved_from.ok());
  EXPECT_EQ(on_moved_from.error(), "Bad file descriptor (os error 9)");

  moved.close();
  EXPECT_FALSE(moved.is_open());
  EXPECT_FALSE(sync_file(moved).ok());
  EXPECT_FALSE(file_size(moved).ok());
  char byte;
  EXPECT_FALSE(read_at(moved, 0, std::span<char>(&byte, 1)).ok());
}

TEST(FileHandleTest, LargeWriteThroughAPipeArrivesWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  FileHandle write_end = NativeFile::adopt(UniqueFd(fds[1]));
  // More than a pipe buffer, so the writer sees short writes while the reader drains.
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) received.append(buffer, got);
  });
  EXPECT_TRUE(write_all(write_end, data).ok());
  write_end.close();
  reader.join();
  EXPECT_EQ(received, data);
}

}  // namespace
}  // namespace wrenlow::platform
