#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "platform/system_info.h"

namespace {

using wrenlow::platform::claim_single_instance;
using wrenlow::platform::HandOver;
using wrenlow::platform::OnHandOver;

std::string unique_name() {
  std::random_device rd;
  return "wrenlow-test-instance:" + std::to_string(wrenlow::platform::current_process_id().value) + ":" +
         std::to_string(rd());
}

struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<HandOver> got;
  OnHandOver callback() {
    return [this](HandOver h) {
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(std::move(h));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
  }
};

TEST(SingleInstance, LaterStartsHandOverTheirArgumentsUnchanged) {
  const std::string name = unique_name();
  Inbox inbox;
  auto first = claim_single_instance(name, {{}, "/"}, inbox.callback());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->guard);
  EXPECT_FALSE(first->handed_over);

  const HandOver starts[] = {
      {{}, "/home/user"},
      {{"--wrenlow-weixin-worker-v1", "second"}, "/tmp"},
      {{std::string("nul\0inside", 10), "línea\nnueva", ""}, std::string("dir with \0 byte", 15)},
  };
  for (const HandOver& h : starts) {
    auto later = claim_single_instance(name, h, [](HandOver) { ADD_FAILURE() << "a later start never listens"; });
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_TRUE(later->handed_over);
    EXPECT_FALSE(later->guard);
  }
  ASSERT_TRUE(inbox.wait_for(std::size(starts)));
  for (std::size_t i = 0; i < std::size(starts); ++i) {
    EXPECT_EQ(inbox.got[i].args, starts[i].args) << i;
    EXPECT_EQ(inbox.got[i].cwd, starts[i].cwd) << i;
  }
}

TEST(SingleInstance, TheNameIsFreeAgainOnceReleasedAndNamesAreIndependent) {
  const std::string name = unique_name();
  Inbox a, b;
  auto first = claim_single_instance(name, {{}, "/"}, a.callback());
  ASSERT_TRUE(first.ok() && first->guard);
  auto elsewhere = claim_single_instance(name + "-other", {{}, "/"}, b.callback());
  ASSERT_TRUE(elsewhere.ok() && elsewhere->guard) << "another identifier runs its own instance";

  first->guard->release();
  auto next = claim_single_instance(name, {{}, "/"}, b.callback());
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next->guard) << "after release the next start is the running instance";
  EXPECT_TRUE(a.got.empty());
}

TEST(SingleInstance, HandOverEncodingRefusesDamagedMessages) {
  const HandOver h{{"a", "bc"}, "/w"};
  const std::string good = wrenlow::platform::encode_hand_over(h);
  auto back = wrenlow::platform::decode_hand_over(good);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  const std::string bad[] = {"", good.substr(0, good.size() - 1), good + "x", std::string("\xff\xff\xff\x7f", 4),
                             std::string("\x01\0\0\0\xff\xff\0\0", 8)};
  for (const std::string& b : bad) EXPECT_FALSE(wrenlow::platform::decode_hand_over(b).ok()) << b.size();
}

}  // namespace
