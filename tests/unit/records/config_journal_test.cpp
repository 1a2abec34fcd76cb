#include "records/config_journal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace wrenlow::records {
namespace {

using testing::read_failure;

const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

SavedAuth saved(std::vector<std::uint8_t> descriptor) { return SavedAuth{kHash, Permissions{std::move(descriptor)}}; }

TEST(ConfigJournalRecord, ReadsGoodInputs) {
  const std::string auth = R"({"hash":")" + kHash + R"(","permissions":{"descriptor":[1,0,4,128]}})";
  struct Case {
    const char* name;
    std::string input;
    ConfigJournal expected;
  };
  const Case cases[] = {
      {"no writes_auth means true",
       R"({"original_config":"YQ==","original_auth":null,"committed":false})",
       {"YQ==", std::nullopt, true, false, std::nullopt}},
      {"empty snapshot is an existing empty file",
       R"({"original_config":"","original_auth":"","writes_auth":false,"committed":true,"auth_cache":null})",
       {"", "", false, true, std::nullopt}},
      {"only committed", R"({"committed":true})", {std::nullopt, std::nullopt, true, true, std::nullopt}},
      {"transition without staging records",
       R"({"committed":false,"auth_cache":{"moves":[]}})",
       {std::nullopt, std::nullopt, true, false, Transition{}}},
      {"transition with a move and both staging records",
       R"({"committed":false,"auth_cache":{"moves":[{"from":"auth.json",)"
       R"("to":"backups-llm/managed-auth/personal.auth","auth":)" +
           auth + R"(,"private_destination":true}],"before":null,"after":)" + auth + "}}",
       {std::nullopt, std::nullopt, true, false,
        Transition{{Move{"auth.json", "backups-llm/managed-auth/personal.auth", saved({1, 0, 4, 128}), true}},
                   std::nullopt,
                   saved({1, 0, 4, 128})}}},
      {"array form of four", R"(["YQ==",null,false,true])", {"YQ==", std::nullopt, false, true, std::nullopt}},
      {"array form of five",
       R"([null,null,true,false,[[],null,null]])",
       {std::nullopt, std::nullopt, true, false, Transition{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = config_journal_from_json(c.input);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(ConfigJournalRecord, RefusesBadInputs) {
  const std::string auth = R"({"hash":"h","permissions":{"descriptor":[]}})";
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {R"({"original_config":null})", "missing field `committed`"},
      {R"({"committed":true,"writes_auth":null})", "invalid type: null, expected a boolean"},
      {R"({"committed":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"committed":true,"committed":true})", "duplicate field `committed`"},
      {R"({"committed":true,"original_config":7})", "invalid type: integer `7`, expected a string"},
      {R"([null,null,true])", "invalid length 3, expected struct ConfigJournal with 5 elements"},
      // A defaulted key before a required one: the length still counts the values given.
      {R"([null,null])", "invalid length 2, expected struct ConfigJournal with 5 elements"},
      {R"([null,null,true,true,null,0])", "trailing characters"},
      {R"({"committed":true,"auth_cache":{"before":null}})", "missing field `moves`"},
      {R"({"committed":true,"auth_cache":[[]]})", "invalid length 1, expected struct Transition with 3 elements"},
      {R"({"committed":true,"auth_cache":{"moves":[{"from":"a","to":"b","auth":null,"private_destination":true}]}})",
       "invalid type: null, expected struct SavedAuth"},
      {R"({"committed":true,"auth_cache":{"moves":[{"from":"a","to":"b","auth":)" + auth + "}]}}",
       "missing field `private_destination`"},
      {R"({"committed":true,"auth_cache":{"moves":[["a","b",)" + auth + "]]}}",
       "invalid length 3, expected struct Move with 4 elements"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"{\"committed\":true}\n{}", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_failure(config_journal_from_json(c.input)), c.message);
  }
}

TEST(ConfigJournalRecord, CompactOneLineBytes) {
  const ConfigJournal journal{
      "bW9kZWwgPSAiZyIK", std::nullopt, false, true,
      Transition{{Move{"backups-llm/managed-auth/personal.auth", "auth.json", saved({1, 255}), false}},
                 saved({}),
                 std::nullopt}};
  const std::string expected =
      R"({"original_config":"bW9kZWwgPSAiZyIK","original_auth":null,"writes_auth":false,"committed":true,)"
      R"("auth_cache":{"moves":[{"from":"backups-llm/managed-auth/personal.auth","to":"auth.json",)"
      R"("auth":{"hash":")" +
      kHash +
      R"(","permissions":{"descriptor":[1,255]}},"private_destination":false}],)"
      R"("before":{"hash":")" +
      kHash + R"(","permissions":{"descriptor":[]}},"after":null}})";
  const std::string written = config_journal_to_json(journal);
  EXPECT_EQ(written, expected);
  auto back = config_journal_from_json(written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, journal);

  EXPECT_EQ(config_journal_to_json(ConfigJournal{}),
            R"({"original_config":null,"original_auth":null,"writes_auth":true,"committed":false,"auth_cache":null})");
}

TEST(SavedAuthRecord, StagingFileAndPermissions) {
  std::string out = "prefix:";
  saved_auth_to_json(out, saved({1, 0, 20, 0}));
  EXPECT_EQ(out, R"(prefix:{"hash":")" + kHash + R"(","permissions":{"descriptor":[1,0,20,0]}})");
  std::string perms;
  permissions_to_json(perms, Permissions{});
  EXPECT_EQ(perms, R"({"descriptor":[]})");

  struct Case {
    std::string input;
    std::string message;  // empty: reads as saved({0, 255})
  };
  const Case cases[] = {
      {R"({"hash":")" + kHash + R"(","permissions":{"descriptor":[0,255]}})", ""},
      {R"([")" + kHash + R"(",[[0,255]]])", ""},
      {R"({"hash":"x","permissions":{"descriptor":[256]}})", "invalid value: integer `256`, expected u8"},
      {R"({"hash":"x","permissions":{"descriptor":[-1]}})", "invalid value: integer `-1`, expected u8"},
      {R"({"hash":"x","permissions":{"descriptor":[1.5]}})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"hash":"x","permissions":{"descriptor":null}})", "invalid type: null, expected a sequence"},
      {R"({"hash":"x","permissions":{}})", "missing field `descriptor`"},
      {R"({"hash":"x","permissions":[]})", "invalid length 0, expected struct Permissions with 1 element"},
      {R"({"permissions":{"descriptor":[]}})", "missing field `hash`"},
      {R"(["x"])", "invalid length 1, expected struct SavedAuth with 2 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = saved_auth_from_json(c.input);
    if (c.message.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, saved({0, 255}));
    } else {
      EXPECT_EQ(read_failure(read), c.message);
    }
  }
  auto empty = permissions_from_json(R"({"descriptor":[]})");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->descriptor.empty());
}

TEST(NestedJournalReaders, ReadTheirOwnRecords) {
  auto move = move_from_json(R"(["a","b",["h",[[7]]],true])");
  ASSERT_TRUE(move.ok()) << move.error();
  EXPECT_EQ(*move, (Move{"a", "b", SavedAuth{"h", Permissions{{7}}}, true}));
  auto transition = transition_from_json(R"([[],null,null])");
  ASSERT_TRUE(transition.ok()) << transition.error();
  EXPECT_EQ(*transition, Transition{});
  EXPECT_EQ(read_failure(transition_from_json(R"([[],null])")),
            "invalid length 2, expected struct Transition with 3 elements");
}

TEST(OriginalAccountRecord, Reads) {
  struct Case {
    std::string input;
    OriginalAccount expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"model":"o3","model_provider":"openai","zavazu_api_key":"sk-1"})", {"o3", "openai", json::Value("sk-1")}},
      {R"({"zavazu_api_key":42})", {std::nullopt, std::nullopt, json::Value(42)}},
      {R"({"zavazu_api_key":null,"model":null})", {}},
      {R"({"zavazu_api_key":{"b":[1,true],"a":null}})",
       {std::nullopt, std::nullopt, *json::parse(R"({"a":null,"b":[1,true]})")}},
      {R"(["m",null,"k"])", {"m", std::nullopt, json::Value("k")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = original_account_from_json(c.input);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
  EXPECT_EQ(read_failure(original_account_from_json(R"(["m",null])")),
            "invalid length 2, expected struct OriginalAccount with 3 elements");
  EXPECT_EQ(read_failure(original_account_from_json(R"({"model":1})")), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_failure(original_account_from_json(R"({"model":"a","model":"a"})")), "duplicate field `model`");
}

TEST(OriginalAccountRecord, PrettyFileBytes) {
  EXPECT_EQ(original_account_to_json({"gpt-5", "openai", json::Value("sk-\"x\"")}),
            "{\n"
            "  \"model\": \"gpt-5\",\n"
            "  \"model_provider\": \"openai\",\n"
            "  \"zavazu_api_key\": \"sk-\\\"x\\\"\"\n"
            "}");
  EXPECT_EQ(original_account_to_json({}),
            "{\n"
            "  \"model\": null,\n"
            "  \"model_provider\": null,\n"
            "  \"zavazu_api_key\": null\n"
            "}");
  EXPECT_EQ(original_account_to_json({std::nullopt, "p", *json::parse(R"({"k":[1,{}],"e":[]})")}),
            "{\n"
            "  \"model\": null,\n"
            "  \"model_provider\": \"p\",\n"
            "  \"zavazu_api_key\": {\n"
            "    \"e\": [],\n"
            "    \"k\": [\n"
            "      1,\n"
            "      {}\n"
            "    ]\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace wrenlow::records
