// The file services that replacing many files at once is built from: a second name for a file,
// renames flushed later, snapshots that show a write, early writeback, and who holds a file open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/file_names.h"
#include "platform/file_snapshot.h"
#include "platform/open_files.h"
#include "platform/unique_fd.h"
#include "platform/writeback.h"
#include "unit/base/temp_folder.h"

namespace wrenlow::platform {
namespace {
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

TEST(FileNamesTest, ALinkIsTheSameFileAndARenameOverItLeavesThatFileAlone) {
  TempFolder folder;
  write_text(folder / "rollout", "old\n");
  ASSERT_TRUE(link_file(folder / "rollout", folder / "copy").ok());
  EXPECT_EQ(file_snapshot(folder / "copy")->identity, file_snapshot(folder / "rollout")->identity);
  const auto taken = link_file(folder / "rollout", folder / "copy");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "File exists (os error 17)");
  EXPECT_FALSE(link_file(folder / "missing", folder / "other").ok());

  write_text(folder / "new", "new\n");
  ASSERT_TRUE(rename_over_unflushed(folder / "new", folder / "rollout").ok());
  EXPECT_EQ(read_text(folder / "rollout"), "new\n");
  EXPECT_EQ(read_text(folder / "copy"), "old\n");
  EXPECT_NE(file_snapshot(folder / "copy")->identity, file_snapshot(folder / "rollout")->identity);
  EXPECT_FALSE(std::filesystem::exists(folder / "new"));
  EXPECT_FALSE(rename_over_unflushed(folder / "new", folder / "rollout").ok());
}

TEST(FileSnapshotTest, AnAppendShowsAndTheAccessBitsAreRead) {
  TempFolder folder;
  const auto file = folder / "f";
  write_text(file, "abc");
  ASSERT_TRUE(apply_file_access(file, 0640).ok());
  const Result<FileSnapshot> first = file_snapshot(file);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size, 3u);
  EXPECT_EQ(first->access, 0640u);
  EXPECT_GT(first->modified_ns, 0);

  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(*file_snapshot(fd.get()), *first);
  { std::ofstream(file, std::ios::app) << "d"; }
  const FileSnapshot appended = *file_snapshot(file);
  EXPECT_EQ(appended.identity, first->identity);
  EXPECT_EQ(appended.size, 4u);
  EXPECT_NE(appended, *first);

  ASSERT_TRUE(apply_file_access(file, 0600).ok());
  EXPECT_EQ(file_snapshot(file)->access, 0600u);
  EXPECT_FALSE(file_snapshot(folder / "missing").ok());
  EXPECT_FALSE(apply_file_access(folder / "missing", 0600).ok());
}

TEST(WritebackTest, StartsOnAWrittenFileAndRefusesANonFile) {
  TempFolder folder;
  UniqueFd fd(::open((folder / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::write(fd.get(), "data", 4), 4);
  EXPECT_TRUE(start_writeback(fd.get()).ok());
  EXPECT_FALSE(start_writeback(-1).ok());
}

bool holds(const std::vector<int>& pids, int pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(OpenFilesTest, FindsEveryProcessHoldingAFileOpenEvenAfterItsNameIsGone) {
  TempFolder folder;
  write_text(folder / "held", "x");
  write_text(folder / "free", "y");
  const FileIdentity held = file_snapshot(folder / "held")->identity;
  const FileIdentity free = file_snapshot(folder / "free")->identity;

  // Another process opens the file, then its name is replaced: it still writes into the old one.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open((folder / "held").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    char byte = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  write_text(folder / "new", "z");
  ASSERT_TRUE(rename_over_unflushed(folder / "new", folder / "held").ok());

  Result<std::vector<int>> found = processes_holding_open({held, free});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(holds(*found, child));
  EXPECT_FALSE(holds(*found, ::getpid()));

  UniqueFd own(::open((folder / "free").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(own.valid());
  found = processes_holding_open({free});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::vector<int>{::getpid()});
  own.reset();

  ASSERT_EQ(::write(done[1], "q", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_TRUE(processes_holding_open({held, free})->empty());
  EXPECT_TRUE(processes_holding_open({})->empty());
}

}  // namespace
}  // namespace wrenlow::platform
