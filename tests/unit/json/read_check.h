// Runs one table of (input, expected outcome) through every source a record is read from: the
// input as text, as a separate byte buffer, and as a value tree parsed from the text. An outcome
// is "= " and the compact JSON of the record read, or the failure text; from a value tree the
// failure carries no position, so the expected text loses its " at line L column C".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace wrenlow::json::testing {

// A row whose value-tree outcome is the text outcome without its position.
inline constexpr std::string_view kSame = "<same>";
// A row that cannot reach a value reader: the text is not one JSON value with unique names.
inline constexpr std::string_view kNoValue = "<no value>";

struct Row {
  std::string_view input;
  std::string_view expected;
  std::string_view from_value = kSame;
};

inline std::string without_position(std::string_view text) {
  const auto at = text.rfind(" at line ");
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return r.error();
  auto text = try_to_json(r.value());
  return text ? "= " + text.value() : "write failed: " + text.error();
}

template <class T>
void check_rows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "input: " << row.input);
    EXPECT_EQ(outcome(from_json<T>(row.input)), row.expected) << "from text";
    const std::vector<std::uint8_t> bytes(row.input.begin(), row.input.end());
    EXPECT_EQ(outcome(from_json<T>(std::span<const std::uint8_t>(bytes))), row.expected) << "from bytes";
    if (row.from_value == kNoValue) continue;
    auto tree = parse(row.input, {.duplicates = Duplicates::KeepLast});
    ASSERT_TRUE(tree) << tree.error();
    const std::string expected = row.from_value == kSame ? without_position(row.expected) : std::string(row.from_value);
    EXPECT_EQ(outcome(from_value<T>(tree.value())), expected) << "from a value tree";
  }
}

}  // namespace wrenlow::json::testing
