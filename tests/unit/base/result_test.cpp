#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wrenlow {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return err("not a digit");
  return c - '0';
}

Result<int> sum_two(char a, char b) {
  WRENLOW_TRY(int x, parse_digit(a));
  WRENLOW_TRY(int y, parse_digit(b));
  return x + y;
}

Status<> check(bool good) {
  if (!good) return err(std::string("bad"));
  return Ok{};
}

Status<> chain(bool good) {
  WRENLOW_TRY_STATUS(check(good));
  return {};
}

TEST(Result, ValueAndErrorPropagate) {
  auto good = sum_two('3', '4');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = sum_two('3', 'x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit");
  EXPECT_EQ(bad.value_or(-1), -1);
  EXPECT_TRUE(chain(true).ok());
  EXPECT_EQ(chain(false).error(), "bad");
}

TEST(Result, StringValueAndStringErrorStayApart) {
  Result<std::string> v = std::string("value");
  Result<std::string> e = err(std::string("error"));
  EXPECT_TRUE(v.ok());
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(*v, "value");
  EXPECT_EQ(e.error(), "error");
}

TEST(Result, MoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r.ok());
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

}  // namespace
}  // namespace wrenlow
