// The value tree as later code uses it: reading members, building and changing documents.
#include <gtest/gtest.h>

#include "json/json.h"

namespace wrenlow::json {
namespace {

TEST(Value, ReadsMembersOfAGenericDocument) {
  auto doc = parse(
      R"({"OPENAI_API_KEY":null,"tokens":{"id_token":"x.y.z","n":-3,"big":18446744073709551615},"f":1.0,"ok":true,"list":[1,"a"]})");
  ASSERT_TRUE(doc) << doc.error();
  const Value& v = doc.value();
  EXPECT_TRUE(v.get("OPENAI_API_KEY")->is_null());
  EXPECT_EQ(v.get("missing"), nullptr);
  const Value* tokens = v.get("tokens");
  ASSERT_NE(tokens, nullptr);
  EXPECT_EQ(tokens->get_string("id_token"), "x.y.z");
  EXPECT_EQ(tokens->get_i64("n"), -3);
  EXPECT_EQ(tokens->get_u64("n"), std::nullopt);
  EXPECT_EQ(tokens->get_u64("big"), 18446744073709551615u);
  EXPECT_EQ(tokens->get_i64("big"), std::nullopt);
  // A number written with a fraction is not an integer, whatever its value.
  EXPECT_EQ(v.get_i64("f"), std::nullopt);
  EXPECT_EQ(v.get("f")->as_f64(), 1.0);
  EXPECT_EQ(v.get_bool("ok"), true);
  EXPECT_EQ(v.get_string("ok"), std::nullopt);
  EXPECT_EQ(v.get("list")->at(1)->as_string() != nullptr, true);
  EXPECT_EQ(v.get("list")->at(2), nullptr);
  EXPECT_EQ(v.get("tokens")->get("id_token")->get("x"), nullptr);
}

TEST(Value, BuildsChangesAndWritesADocument) {
  auto doc = parse(R"({"profile":{"name":"x"},"keep":[1]})");
  ASSERT_TRUE(doc);
  Value v = std::move(doc).value();
  v.get("profile")->set("exit_type", "Normal");
  v.set("intl", Value::object()).set("app_locale", "zh-CN");
  EXPECT_TRUE(v.erase("keep"));
  EXPECT_FALSE(v.erase("keep"));
  v.set("count", std::uint64_t{7});
  v.set("neg", -7);
  EXPECT_EQ(to_json(v),
            R"({"count":7,"intl":{"app_locale":"zh-CN"},"neg":-7,"profile":{"exit_type":"Normal","name":"x"}})");
  // Replacing keeps one member per name.
  v.set("count", nullptr);
  EXPECT_EQ(v.as_object()->size(), 4u);
  EXPECT_TRUE(v.get("count")->is_null());

  Value scalar = 5;
  scalar.push_back("turns into an array");
  EXPECT_EQ(to_json(scalar), R"(["turns into an array"])");
}

TEST(Value, EqualityFollowsTheNumberKinds) {
  EXPECT_EQ(Value(5), Value(std::uint64_t{5}));
  EXPECT_EQ(Value(std::int64_t{5}), *parse("5"));
  EXPECT_NE(*parse("5"), *parse("5.0"));
  EXPECT_EQ(*parse(R"({"b":[1,{"c":null}],"a":"x"})"), *parse(R"({"a":"x","b":[1,{"c":null}]})"));
  EXPECT_NE(*parse(R"({"a":"x"})"), *parse(R"({"a":"y"})"));
}

}  // namespace
}  // namespace wrenlow::json
