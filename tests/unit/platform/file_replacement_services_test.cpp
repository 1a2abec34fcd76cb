// The file services that replacing many files at once is built from: a second name for a file,
// renames flushed later, snapshots that show a write, early writeback, and who holds a file open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/executable_file.h"
#include "platform/file_names.h"
#include "platform/file_snapshot.h"
#include "platform/open_files.h"
#include "platform/writeback.h"
#include "support/temp_folder.h"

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

TEST(WritebackTest, WritesANewOwnerOnlyFileAndNeverOneThatExists) {
  TempFolder folder;
  ASSERT_TRUE(write_private_file_early(folder / "f", "data").ok());
  EXPECT_EQ(read_text(folder / "f"), "data");
  EXPECT_EQ(file_snapshot(folder / "f")->access, 0600u);
  const auto again = write_private_file_early(folder / "f", "other");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(read_text(folder / "f"), "data");
  write_text(folder / "target", "t");
  std::filesystem::create_symlink(folder / "target", folder / "link");
  EXPECT_FALSE(write_private_file_early(folder / "link", "x").ok());
  EXPECT_EQ(read_text(folder / "target"), "t");
  EXPECT_FALSE(write_private_file_early(folder / "missing" / "f", "x").ok());
}

TEST(ExecutableFileTest, ANewProgramIsWrittenWholeAndATakenNameIsLeftAlone) {
  TempFolder folder;
  ASSERT_TRUE(write_new_executable_file(folder / "tool", "#!/bin/sh\n").ok());
  EXPECT_EQ(read_text(folder / "tool"), "#!/bin/sh\n");
  EXPECT_EQ(std::filesystem::status(folder / "tool").permissions(), std::filesystem::perms(0755));
  // The refused write must not take the other file with it.
  write_text(folder / "taken", "someone else's\n");
  EXPECT_FALSE(write_new_executable_file(folder / "taken", "new").ok());
  EXPECT_EQ(read_text(folder / "taken"), "someone else's\n");
}

TEST(OpenFilesTest, FindsAFileHeldOpenByAnyProcessEvenAfterItsNameIsGone) {
  TempFolder folder;
  write_text(folder / "held", "x");
  write_text(folder / "free", "y");
  const FileIdentity held = file_snapshot(folder / "held")->identity;
  const FileIdentity free = file_snapshot(folder / "free")->identity;
  EXPECT_FALSE(*held_open_by_any_process({held, free}));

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
  // The old file lives on under a second name, as a replaced rollout does under its backup's: a
  // file with no name left would be freed once the child ends, and its inode number could then
  // be reused by a file that any process on this machine holds open.
  std::filesystem::create_hard_link(folder / "held", folder / "kept");
  write_text(folder / "new", "z");
  ASSERT_TRUE(rename_over_unflushed(folder / "new", folder / "held").ok());

  Result<bool> found = held_open_by_any_process({held});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(*found);
  EXPECT_FALSE(*held_open_by_any_process({free, file_snapshot(folder / "held")->identity}));
  ASSERT_EQ(::write(done[1], "q", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_FALSE(*held_open_by_any_process({held}));

  // This process counts as well.
  std::ifstream own(folder / "free");
  ASSERT_TRUE(own.is_open());
  EXPECT_TRUE(*held_open_by_any_process({free}));
  EXPECT_FALSE(*held_open_by_any_process({}));
}

}  // namespace
}  // namespace wrenlow::platform
