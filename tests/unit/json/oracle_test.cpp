// Agreement with an independent JSON library on which texts are JSON, and on the written bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "fuzz/json/json_gen.h"
#include "json/json.h"

namespace wrenlow::json {
namespace {

bool oracle_accepts(const std::string& text) { return nlohmann::json::accept(text); }

// Duplicated names are merged here: the other library keeps one of them without complaint.
bool we_accept(const std::string& text) { return parse(text, {.duplicates = Duplicates::KeepLast}).ok(); }

TEST(Oracle, AcceptsTheSameWellFormedTexts) {
  testing::JsonGen gen(20240611);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = gen.document(/*floats=*/i % 2 == 0);
    ASSERT_TRUE(oracle_accepts(text)) << text;
    ASSERT_TRUE(we_accept(text)) << text << "\n" << parse(text).error();
  }
}

TEST(Oracle, RejectsTheSameDamagedTexts) {
  testing::JsonGen gen(77);
  int rejected = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = gen.mutate(gen.document(/*floats=*/i % 2 == 0, 4));
    const bool theirs = oracle_accepts(text);
    ASSERT_EQ(we_accept(text), theirs) << "text: " << text << "\nours: " << parse(text).error();
    rejected += theirs ? 0 : 1;
  }
  // The damage is real often enough for the comparison to mean something.
  EXPECT_GT(rejected, 5000);
}

TEST(Oracle, WritesTheSameBytesForFloatFreeData) {
  testing::JsonGen gen(4242);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = gen.document(/*floats=*/false);
    auto ours = parse(text);
    ASSERT_TRUE(ours) << ours.error();
    const auto theirs = nlohmann::json::parse(text);
    ASSERT_EQ(to_json(ours.value()), theirs.dump()) << text;
    ASSERT_EQ(to_json(ours.value(), Style::Pretty), theirs.dump(2)) << text;
  }
}

}  // namespace
}  // namespace wrenlow::json
