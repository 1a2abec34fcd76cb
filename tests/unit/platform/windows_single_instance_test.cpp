// The hand-over between two processes on Windows: a named mutex marks the name, a pipe carries it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/process.h"
#include "platform/random.h"
#include "platform/single_instance.h"
#include "unit/platform/windows_helper_path.h"

namespace wrenlow::platform {
namespace {

using namespace std::chrono_literals;

std::string run_claim(const std::string& name, const std::string& arg) {
  ChildCommand command;
  command.program = testing::windows_helper();
  command.args = {"claim", name, arg};
  command.stdin_mode = StdinMode::Null;
  command.stdout_mode = OutputMode::Pipe;
  command.stderr_mode = OutputMode::Discard;
  Result<Child> child = spawn_child(command);
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return {};
  EXPECT_TRUE(child->wait().ok());
  EXPECT_TRUE(*child->drain_until(std::chrono::steady_clock::now() + 10s));
  return child->take_stdout();
}

TEST(WindowsSingleInstanceTest, AnotherProcessHandsItsStartOverAndIsFirstOnceTheNameIsFree) {
  const std::string name = "com.example.wrenlow-test-" + *new_uuid_text();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<HandOver> got;
  auto claim = claim_single_instance(name, {{}, "C:\\"}, [&](HandOver h) {
    std::lock_guard lock(mu);
    got.push_back(std::move(h));
    cv.notify_all();
  });
  ASSERT_TRUE(claim.ok() && claim->guard) << (claim.ok() ? "" : claim.error());

  EXPECT_EQ(run_claim(name, "--打开 文件"), "handed");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !got.empty(); }));
    EXPECT_EQ(got[0].args, std::vector<std::string>{"--打开 文件"});
    EXPECT_FALSE(got[0].cwd.empty());
  }
  EXPECT_EQ(run_claim(name + "-other", "x"), "first") << "another name is another instance";
  claim->guard->release();
  EXPECT_EQ(run_claim(name, "y"), "first") << "a released name is free";
  EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace wrenlow::platform
