// JSON syntax failures and their positions. Each faulty value is met in three places: as a whole
// document read into a value tree, as the value of a record's JSON-value key (read), and as the
// value of a name the record does not know (skipped); the message is the same in all three and
// the column moves with the text in front of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "records/config_journal.h"
#include "sample_records.h"

namespace wrenlow::json {
namespace {

struct SyntaxRow {
  std::string_view value;
  std::string_view message;
  std::size_t column;       // within `value`, on its only line
  bool skipped_too = true;  // false: a skipped value is not checked this far (see reader.h)
};

std::string with_position(std::string_view message, std::size_t column) {
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

TEST(Syntax, MessagesAndPositionsWhereverTheValueStands) {
  static const SyntaxRow rows[] = {
      {"[1", "EOF while parsing a list", 2},
      {"[", "EOF while parsing a list", 1},
      {R"({"a":1)", "EOF while parsing an object", 6},
      {R"({"a")", "EOF while parsing an object", 4},
      {R"("abc)", "EOF while parsing a string", 4},
      {R"("ab\)", "EOF while parsing a string", 4},
      {"[1,", "EOF while parsing a value", 3},
      {"nul", "EOF while parsing a value", 3},
      {"-", "EOF while parsing a value", 1},
      {"1.", "EOF while parsing a value", 2},
      {"1e", "EOF while parsing a value", 2},
      {R"({"a" 1})", "expected `:`", 6},
      {"[1 2]", "expected `,` or `]`", 4},
      {R"({"a":1 "b":2})", "expected `,` or `}`", 8},
      {"trux", "expected ident", 4},
      {"nulL", "expected ident", 4},
      {"@", "expected value", 1},
      {"[,1]", "expected value", 2},
      {R"("\x")", "invalid escape", 3},
      {R"("\u12G4")", "invalid escape", 6},
      {R"("\u12")", "invalid escape", 6},
      {"01", "invalid number", 2},
      {"-a", "invalid number", 2},
      {"1.e1", "invalid number", 3},
      {"1e+x", "invalid number", 4},
      {"1e400", "number out of range", 5, false},
      {"-1e400", "number out of range", 6, false},
      {R"("\uDC00")", "invalid unicode code point", 7, false},
      {"\"\xFF\"", "invalid unicode code point", 3, false},
      {"\"\xC0\x80\"", "invalid unicode code point", 4, false},
      {"\"\xED\xA0\x80\"", "invalid unicode code point", 5, false},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
      {"{1:2}", "key must be a string", 2},
      {"{null:2}", "key must be a string", 2},
      {R"("\uD800x")", "lone leading surrogate in hex escape", 7, false},
      {R"("\uD800\n")", "lone leading surrogate in hex escape", 8, false},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape", 13, false},
      {R"("\u12)", "unexpected end of hex escape", 5},
      {R"("\uD800)", "unexpected end of hex escape", 7, false},
      {R"("\uD800\u00)", "unexpected end of hex escape", 11, false},
      {"[1,]", "trailing comma", 4},
      {R"({"a":1,})", "trailing comma", 8},
      {R"({"a":[1,{"b":[2,]}]})", "trailing comma", 17},
  };
  for (const SyntaxRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "value: " << row.value);
    auto tree = parse(row.value);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), with_position(row.message, row.column)) << "whole document";

    const std::string read = R"({"zavazu_api_key":)" + std::string(row.value);
    auto as_member = from_json<records::OriginalAccount>(read);
    ASSERT_FALSE(as_member);
    EXPECT_EQ(as_member.error(), with_position(row.message, 18 + row.column)) << "read member";

    const std::string skipped = R"({"unknown":)" + std::string(row.value);
    auto as_skipped = from_json<records::OriginalAccount>(skipped);
    if (row.skipped_too) {
      ASSERT_FALSE(as_skipped);
      EXPECT_EQ(as_skipped.error(), with_position(row.message, 11 + row.column)) << "skipped member";
    }
  }
}

// A skipped value is checked for well-formed JSON, but not for text it would never use.
TEST(Syntax, SkippedValuesAreNotCheckedForUnusedText) {
  static const std::string_view accepted[] = {
      R"({"unknown":"\uDC00"})",
      R"({"unknown":"\uD800x"})",
      "{\"unknown\":\"\xFF\"}",
      R"({"unknown":[1e400,-1e999]})",
  };
  for (std::string_view text : accepted) {
    SCOPED_TRACE(text);
    auto r = from_json<records::OriginalAccount>(text);
    EXPECT_TRUE(r) << r.error();
  }
}

TEST(Syntax, LinesAndColumns) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  static const Case cases[] = {
      {"{\n  \"a\": [\n    1,\n    x\n  ]\n}", "expected value at line 4 column 5"},
      // At the end of input the column is the length of the last line.
      {"{\"a\":1,\n", "EOF while parsing a value at line 2 column 0"},
      {"[\r\n1\r\n", "EOF while parsing a list at line 3 column 0"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[]\n\n]", "trailing characters at line 3 column 1"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Syntax, NestingLimitCountsTheRecordsOwnBracket) {
  auto nest = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nest(127)));
  EXPECT_EQ(parse(nest(128)).error(), "recursion limit exceeded at line 1 column 128");

  ParseOptions deeper;
  deeper.max_open = 200;
  EXPECT_TRUE(parse(nest(200), deeper));
  EXPECT_EQ(parse(nest(201), deeper).error(), "recursion limit exceeded at line 1 column 201");

  // The record's brace is the first of the 127.
  const std::string prefix = R"({"zavazu_api_key":)";
  EXPECT_TRUE(from_json<records::OriginalAccount>(prefix + nest(126) + "}"));
  EXPECT_EQ(from_json<records::OriginalAccount>(prefix + nest(127) + "}").error(),
            "recursion limit exceeded at line 1 column 145");

  // Nesting of records counts like any other: the reply, msgs, a message, item_list, an item,
  // then a quote chain of ref_msg / message_item objects.
  std::string chain = R"({"msgs":[{"item_list":[{"ref_msg":)";
  std::size_t open = 5;
  std::string tail = "}]}]}";
  while (open < 127) {
    chain += R"({"message_item":)";
    tail.insert(0, "}");
    ++open;
    if (open == 127) break;
    chain += R"({"ref_msg":)";
    tail.insert(0, "}");
    ++open;
  }
  EXPECT_TRUE(from_json<sample::WeixinUpdates>(chain + "null" + tail));
  const auto too_deep = from_json<sample::WeixinUpdates>(chain + R"({"ref_msg":null})" + tail);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column " + std::to_string(chain.size() + 1));

  // Skipping has no limit and no recursion: a far deeper unknown member reads.
  const std::size_t deep = 200000;
  EXPECT_TRUE(from_json<records::OriginalAccount>(R"({"unknown":)" + nest(deep) + "}"));
  const std::string broken = R"({"unknown":)" + std::string(deep, '[') + "1" + std::string(deep - 1, ']') + "}";
  EXPECT_EQ(from_json<records::OriginalAccount>(broken).error(),
            "expected `,` or `]` at line 1 column " + std::to_string(broken.size()));
}

TEST(Syntax, GenericDocumentsRefuseOrMergeDuplicateNames) {
  EXPECT_EQ(parse(R"({"a":1,"b":2,"a":3})").error(), "duplicate field `a` at line 1 column 16");
  auto merged = parse(R"({"a":1,"b":2,"a":3})", {.duplicates = Duplicates::KeepLast});
  ASSERT_TRUE(merged);
  EXPECT_EQ(to_json(merged.value()), R"({"a":3,"b":2})");

  // Objects large enough to index their names find duplicates the same way.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string unique = big + "\"z\":0}";
  ASSERT_TRUE(parse(unique));
  EXPECT_EQ(parse(big + "\"k7\":0}").error(),
            "duplicate field `k7` at line 1 column " + std::to_string(big.size() + 4));
  EXPECT_EQ(parse(big + "\"k7\":0}", {.duplicates = Duplicates::KeepLast}).value().get_u64("k7"), 0u);
}

}  // namespace
}  // namespace wrenlow::json
