// The fuzz properties over a bounded stream of seeded random inputs, for builds without libFuzzer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "json_gen.h"
#include "properties.h"

namespace wrenlow::json::testing {
namespace {

// Documents shaped like the records, so that mutations reach the record rules.
const std::vector<std::string> kSeeds = {
    R"({"ret":0,"msgs":[{"seq":1,"from_user_id":"u","item_list":[{"type":1,"text_item":{"text":"你好"},"ref_msg":{"title":"q","message_item":{"type":3}}}]}],"get_updates_buf":"b","longpolling_timeout_ms":35000})",
    R"({"from":"a","to":"b","files":[["t","C:\\x\\y.jsonl","tmp/q",12]],"offsets":[{"id":"t","turns":[[1,null,5]],"projections":[[2,7]]}],"headers":[{"id":"t","path":"p","identity":[1,2],"file_len":9,"original":[123,10],"updated":[125,10]}],"temporary_backups":null})",
    R"({"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x","accountEmail":"e@x"},"lastUsedAt":1718000000000})",
    R"([["u","d","t","x"],5])",
    R"({"getUpdatesBuf":"c","threadIds":{"p1":"t1","p2":"t2"},"contextTokens":{"p1":"c"},"processedMessageKeys":["a","b"]})",
    R"({"original_config":"YQ==","original_auth":null,"writes_auth":false,"committed":true,"auth_cache":{"hash":"h","permissions":{"descriptor":[1,2,3]}}})",
    R"({"model":"m","model_provider":"p","zavazu_api_key":{"k":[1,2.5,"s",{"n":null}]}})",
    R"({"enabled":true,"baseUrl":"https://x","token":"t","model":"m","codexApiKey":"k"})",
    R"({"status":{"state":"running","message":"m","canStart":false,"accountId":"a","hasToken":true,"lastPeerId":"p","lastMessageAtMs":1,"processedMessages":2},"account_matches":true})",
};

TEST(RandomInput, PropertiesHold) {
  JsonGen gen(0x5eed);
  // Bounded by count, and by time for slow (sanitizer) builds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int i = 0;
  for (; i < 40000 && std::chrono::steady_clock::now() < deadline; ++i) {
    std::string input;
    switch (i % 5) {
      case 0: input = gen.mutate(kSeeds[gen.next(kSeeds.size())]); break;
      case 1: input = kSeeds[gen.next(kSeeds.size())]; break;
      case 2: input = gen.document(true); break;
      case 3: input = gen.mutate(gen.document(true, 4)); break;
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
