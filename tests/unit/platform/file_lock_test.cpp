#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

// A second process that takes the lock, says so, and holds it until told to end.
class LockHolderProcess {
 public:
  explicit LockHolderProcess(const std::filesystem::path& path) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      Result<LockFile, LockError> lock = try_lock_file(path);
      const char answer = lock.ok() ? 'L' : 'F';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
      char ignored;
      // Waits for a byte or for the parent's end; either way the lock goes with this process.
      (void)!::read(release[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char answer = 0;
    locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'L';
    ::close(ready[0]);
  }
  ~LockHolderProcess() { end(); }

  bool locked() const { return locked_; }

  void end() {
    if (pid_ <= 0) return;
    ::close(release_fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool locked_ = false;
};

TEST(FileLockTest, HeldByAnotherProcessIsRefusedAtOnce) {
  testing::TempFolder folder;
  const auto path = folder / "wrenlow-account.lock";
  LockHolderProcess holder(path);
  ASSERT_TRUE(holder.locked());

  // The holder keeps the lock until it is ended, so a call that waited would never return.
  Result<LockFile, LockError> refused = try_lock_file(path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, LockFailure::Busy);
  EXPECT_EQ(refused.error().text, "Resource temporarily unavailable (os error 11)");

  holder.end();
  Result<LockFile, LockError> taken = try_lock_file(path);
  ASSERT_TRUE(taken.ok()) << taken.error().text;
  EXPECT_TRUE(taken->held());
}

TEST(FileLockTest, SecondOpenInTheSameProcessConflictsUntilReleased) {
  testing::TempFolder folder;
  const auto path = folder / "worker.lock";
  Result<LockFile, LockError> first = try_lock_file(path);
  ASSERT_TRUE(first.ok());
  Result<LockFile, LockError> second = try_lock_file(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, LockFailure::Busy);
  first->release();
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(try_lock_file(path).ok());
  {
    Result<LockFile, LockError> scoped = try_lock_file(path);
    ASSERT_TRUE(scoped.ok());
  }
  EXPECT_TRUE(try_lock_file(path).ok()) << "a destroyed LockFile releases its lock";
}

TEST(FileLockTest, LockFileIsPrivateAndKeepsItsContent) {
  testing::TempFolder folder;
  const auto path = folder / "weixin-settings.lock";
  { ASSERT_TRUE(try_lock_file(path).ok()); }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  { std::ofstream(path) << "left by someone"; }
  { ASSERT_TRUE(try_lock_file(path).ok()); }
  EXPECT_EQ(testing::read_text(path), "left by someone");
}

TEST(FileLockTest, OpenFailureIsItsOwnKind) {
  testing::TempFolder folder;
  Result<LockFile, LockError> missing_folder = try_lock_file(folder / "no-such" / "x.lock");
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error().kind, LockFailure::Open);
  EXPECT_EQ(missing_folder.error().text, "No such file or directory (os error 2)");

  // A link in the lock file's place is not followed.
  const auto link = folder / "linked.lock";
  ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), link.c_str()), 0);
  Result<LockFile, LockError> linked =
      lock_file_waiting(link, std::nullopt, std::chrono::milliseconds(10), system_clock());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().kind, LockFailure::Open);
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

// A file that is worked on while locked: opened only when it exists, held by its handle.
TEST(LockedFileTest, OpensOnlyAnExistingFileAndRefusesEveryOtherHolder) {
  testing::TempFolder folder;
  const auto missing = folder / "missing.jsonl";
  Result<FileHandle, LockError> absent = open_existing_locked(missing);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().kind, LockFailure::Open);
  EXPECT_EQ(absent.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(missing));

  const auto path = folder / "rollout.jsonl";
  { std::ofstream(path) << "{}\n"; }
  Result<FileHandle, LockError> first = open_existing_locked(path);
  ASSERT_TRUE(first.ok()) << first.error().text;
  Result<FileHandle, LockError> again = open_existing_locked(path);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, LockFailure::Busy);
  EXPECT_FALSE(try_lock_file(path).ok()) << "a lock file and a locked file are the same lock";
  first->close();

  {
    LockHolderProcess holder(path);
    ASSERT_TRUE(holder.locked());
    Result<FileHandle, LockError> held_elsewhere = open_existing_locked(path);
    ASSERT_FALSE(held_elsewhere.ok());
    EXPECT_EQ(held_elsewhere.error().kind, LockFailure::Busy);
  }
  EXPECT_TRUE(open_existing_locked(path).ok()) << "the lock ends with its holder";
  EXPECT_EQ(testing::read_text(path), "{}\n");
}

TEST(FileLockWaitTest, GivesUpAtTheLimit) {
  testing::TempFolder folder;
  const auto path = folder / "busy.lock";
  LockHolderProcess holder(path);
  ASSERT_TRUE(holder.locked());
  ManualClock clock;
  const MonotonicTime start = clock.monotonic_now();
  Result<LockFile, LockError> result =
      lock_file_waiting(path, std::chrono::milliseconds(100), std::chrono::milliseconds(30), clock);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, LockFailure::Busy);
  EXPECT_EQ(clock.monotonic_now() - start, std::chrono::milliseconds(100));
  const std::vector<Duration> expected = {std::chrono::milliseconds(30), std::chrono::milliseconds(30),
                                          std::chrono::milliseconds(30), std::chrono::milliseconds(10)};
  EXPECT_EQ(clock.sleeps(), expected);
}

TEST(FileLockWaitTest, TakesTheLockWhenTheHolderLetsGoWithinTheLimit) {
  testing::TempFolder folder;
  const auto path = folder / "settings.lock";
  Result<LockFile, LockError> holder = try_lock_file(path);
  ASSERT_TRUE(holder.ok());
  ManualClock clock;
  int slices = 0;
  clock.on_sleep([&](Duration) {
    if (++slices == 3) holder->release();
  });
  Result<LockFile, LockError> result =
      lock_file_waiting(path, std::chrono::seconds(10), std::chrono::milliseconds(50), clock);
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(slices, 3);
}

TEST(FileLockWaitTest, WaitsWithoutLimitForAnotherProcess) {
  testing::TempFolder folder;
  const auto path = folder / "worker.lock";
  LockHolderProcess holder(path);
  ASSERT_TRUE(holder.locked());
  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    Result<LockFile, LockError> result =
        lock_file_waiting(path, std::nullopt, std::chrono::milliseconds(10), system_clock());
    EXPECT_TRUE(result.ok());
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished.load());
  holder.end();
  waiter.join();
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace wrenlow::platform
