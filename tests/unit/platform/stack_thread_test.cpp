#include "platform/stack_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace wrenlow::platform {
namespace {

// More than a thread gets by default, so that only the size asked for can pass.
constexpr std::size_t kStack = 64u * 1024u * 1024u;

TEST(StackThreadTest, RunsOnItsOwnThreadWithTheStackAskedFor) {
  Result<std::size_t> own = current_thread_stack_size();
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_GT(*own, 0u);

  std::optional<Result<std::size_t>> seen;
  std::thread::id ran_on;
  Status<> ran = run_on_thread_with_stack(kStack, [&] {
    seen.emplace(current_thread_stack_size());
    ran_on = std::this_thread::get_id();
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_TRUE(seen.has_value() && seen->ok());
  EXPECT_GE(**seen, kStack);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(StackThreadTest, AStackTheSystemRefusesIsAFailureAndNothingRuns) {
  bool ran = false;
  Status<> refused = run_on_thread_with_stack(1, [&] { ran = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid argument");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace wrenlow::platform
