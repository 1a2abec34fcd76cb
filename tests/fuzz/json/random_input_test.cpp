// The fuzz properties over a bounded stream of seeded random inputs, for builds without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json_gen.h"
#include "properties.h"

namespace wrenlow::json::testing {
namespace {

// The seed corpus the fuzz target starts from: documents shaped like the records, so that
// mutations reach the record rules.
std::vector<std::string> read_seeds() {
  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(WRENLOW_FUZZ_SEEDS), {});
  std::sort(files.begin(), files.end());  // the same stream of inputs on every run
  std::vector<std::string> out;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(RandomInput, PropertiesHold) {
  const std::vector<std::string> seeds = read_seeds();
  ASSERT_FALSE(seeds.empty());
  JsonGen gen(0x5eed);
  // Bounded by count, and by time for slow (sanitizer) builds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int i = 0;
  for (; i < 40000 && std::chrono::steady_clock::now() < deadline; ++i) {
    std::string input;
    switch (i % 5) {
      case 0:
        input = gen.mutate(seeds[gen.next(seeds.size())]);
        break;
      case 1:
        input = seeds[gen.next(seeds.size())];
        break;
      case 2:
        input = gen.document(true);
        break;
      case 3:
        input = gen.mutate(gen.document(true, 4));
        break;
      default: {
        input.resize(gen.next(64));
        for (char& c : input) c = static_cast<char>(gen.next(256));
      }
    }
    const std::string broken = check_properties(input);
    ASSERT_EQ(broken, "") << "input: " << input;
  }
  std::printf("%d random inputs checked\n", i);
}

// Depth far beyond any recursion the stack could take, in every place it can stand.
TEST(RandomInput, DeepNestingDoesNotExhaustTheStack) {
  const std::size_t depth = 300'000;
  const std::string open(depth, '['), close(depth, ']');
  for (const std::string& input : {open + close, R"({"unknown":)" + open + close + "}", R"({"msgs":)" + open,
                                   R"({"x":)" + std::string(depth, '{')}) {
    EXPECT_EQ(check_properties(input), "");
  }
}

}  // namespace
}  // namespace wrenlow::json::testing
