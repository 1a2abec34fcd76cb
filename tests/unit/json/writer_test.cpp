#include "json/json.h"

#include <gtest/gtest.h>

namespace wrenlow::json {
namespace {

TEST(Writer, ValueTreeCompactAndPretty) {
  Value v = Value::object();
  v.set("b", Value::array());
  v.set("a", 1);
  EXPECT_EQ(to_json(v), R"({"a":1,"b":[]})");
  EXPECT_EQ(to_json(v, Style::pretty), "{\n  \"a\": 1,\n  \"b\": []\n}");
}

}  // namespace
}  // namespace wrenlow::json
