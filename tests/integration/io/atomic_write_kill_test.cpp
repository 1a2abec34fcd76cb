// The atomic replace under SIGKILL: a child process replaces a file and is killed, at each named
// point of the write and at random moments; the target must then hold exactly the old or the new
// bytes, never nothing and never a mixture.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "base/fault_points.h"
#include "io/atomic_file.h"
#include "unit/codex_home/common/test_files.h"

namespace wrenlow::io {
namespace {

namespace fs = std::filesystem;
using codex_home::testing::TempFolder;

// Runs `body` in a forked child, which ends with status 3 if `body` returns.
pid_t fork_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(3);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

TEST(AtomicWriteKill, KilledAtEachPointLeavesOldOrNewBytes) {
  struct Case {
    const char* point;
    bool new_bytes;  // what the target must hold after the kill
  };
  const Case cases[] = {
      {"atomic_write.create_folder", false},   {"atomic_write.create_temp", false}, {"atomic_write.write_temp", false},
      {"atomic_write.write_temp_half", false}, {"atomic_write.sync_temp", false},   {"atomic_write.rename", false},
      {"atomic_write.renamed", true},
  };
  const std::string old_bytes(100 * 1024, 'o');
  const std::string new_bytes(70 * 1024, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    TempFolder dir;
    const fs::path target = dir / "document.toml";
    ASSERT_TRUE(write_file_atomically(target, old_bytes).ok());
    const pid_t child = fork_child([&] {
      set_fault_hook([&](std::string_view name) -> Status<> {
        if (name == c.point) ::raise(SIGKILL);
        return Ok{};
      });
      (void)write_file_atomically(target, new_bytes);
    });
    ASSERT_GT(child, 0);
    const int status = wait_for(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the point was never reached";
    EXPECT_EQ(codex_home::testing::read_file(target), c.new_bytes ? new_bytes : old_bytes);
  }
}

TEST(AtomicWriteKill, KilledAtRandomMomentsLeavesOneWholeVersion) {
  TempFolder dir;
  const fs::path target = dir / "wrenlow-config-transaction.json";
  const std::string a(1024 * 1024, 'a');
  const std::string b(768 * 1024, 'b');
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  int killed_while_writing = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork_child([&] {
      ::close(ready[0]);
      for (long i = 0;; ++i) {
        if (!write_file_atomically(target, i % 2 ? a : b).ok()) ::_exit(4);
        if (i == 0) {
          const char byte = 1;
          (void)!::write(ready[1], &byte, 1);
        }
      }
    });
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not start writing";
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    const int status = wait_for(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed to write, status " << status;
    const auto content = codex_home::testing::read_file(target);
    ASSERT_TRUE(content.has_value()) << "no file at the target after the kill";
    EXPECT_TRUE(*content == a || *content == b) << "a mixture of " << content->size() << " bytes";
    // A temporary left by the kill shows the child was stopped in the middle of a write.
    if (!codex_home::testing::names_starting_with(dir.path(), "wrenlow-tmp-").empty()) ++killed_while_writing;
  }
  EXPECT_GT(killed_while_writing, 0) << "no kill landed inside a write; the test showed nothing";
}

}  // namespace
}  // namespace wrenlow::io
