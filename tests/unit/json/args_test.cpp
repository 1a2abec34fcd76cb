// Decoding of command arguments with the dispatcher's texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json.h"
#include "records/login_session.h"

namespace wrenlow::json {
namespace {

template <class T>
std::string decoded(std::string_view payload, std::string_view command, std::string_view key) {
  auto object = parse(payload);
  EXPECT_TRUE(object) << payload;
  auto r = decode_arg<T>(CommandArgs(std::move(object).value()), command, key);
  if (!r) return r.error();
  auto text = try_to_json(r.value());
  return text ? "= " + text.value() : text.error();
}

TEST(CommandArgs, RecordArguments) {
  struct Case {
    std::string_view payload;
    std::string_view expected;
  };
  static const Case cases[] = {
      {R"({"stored":{"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"},"lastUsedAt":7},"other":1})",
       R"(= {"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"},"lastUsedAt":7})"},
      {R"({"stored":[["u","d","t","x",null],7]})",
       R"(= {"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"},"lastUsedAt":7})"},
      {"{}",
       "invalid args `stored` for command `save_persisted_session`: command save_persisted_session missing required "
       "key stored"},
      {R"({"Stored":{}})",
       "invalid args `stored` for command `save_persisted_session`: command save_persisted_session missing required "
       "key stored"},
      {R"({"stored":null})",
       "invalid args `stored` for command `save_persisted_session`: invalid type: null, expected struct "
       "PersistedSessionRecord"},
      {R"({"stored":{"session":["u","d","t","x"]}})",
       "invalid args `stored` for command `save_persisted_session`: missing field `lastUsedAt`"},
      {R"({"stored":{"session":["u","d","t","x"],"lastUsedAt":-1}})",
       "invalid args `stored` for command `save_persisted_session`: invalid value: integer `-1`, expected u64"},
      {R"({"stored":[["u","d","t","x"],1,2]})",
       "invalid args `stored` for command `save_persisted_session`: invalid length 3, expected fewer elements in "
       "array"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decoded<records::PersistedSessionRecord>(c.payload, "save_persisted_session", "stored"), c.expected)
        << c.payload;
}

TEST(CommandArgs, PlainAndOptionalArguments) {
  struct Case {
    std::string_view payload;
    std::string_view expected;
  };
  static const Case texts[] = {
      {R"({"requestId":"r-1"})", R"(= "r-1")"},
      {R"({"requestId":""})", R"(= "")"},
      {R"({"requestId":5})",
       "invalid args `requestId` for command `install_codex_app`: invalid type: integer `5`, expected a string"},
      {"{}",
       "invalid args `requestId` for command `install_codex_app`: command install_codex_app missing required key "
       "requestId"},
  };
  for (const Case& c : texts)
    EXPECT_EQ(decoded<std::string>(c.payload, "install_codex_app", "requestId"), c.expected) << c.payload;

  static const Case flags[] = {
      {R"({"forceRepair":true})", "= true"},
      {R"({"forceRepair":null})", "= null"},
      {"{}", "= null"},
      {R"({"forceRepair":"yes"})",
       R"(invalid args `forceRepair` for command `install_codex_app`: invalid type: string "yes", expected a boolean)"},
  };
  for (const Case& c : flags)
    EXPECT_EQ(decoded<std::optional<bool>>(c.payload, "install_codex_app", "forceRepair"), c.expected) << c.payload;

  static const Case counts[] = {
      {R"({"expectedFromBuild":18446744073709551615})", "= 18446744073709551615"},
      {R"({"expectedFromBuild":null})",
       "invalid args `expectedFromBuild` for command `update_codex_app`: invalid type: null, expected u64"},
      {R"({"expectedFromBuild":-2})",
       "invalid args `expectedFromBuild` for command `update_codex_app`: invalid value: integer `-2`, expected u64"},
      {R"({"expectedFromBuild":1.5})",
       "invalid args `expectedFromBuild` for command `update_codex_app`: invalid type: floating point `1.5`, expected "
       "u64"},
  };
  for (const Case& c : counts)
    EXPECT_EQ(decoded<std::uint64_t>(c.payload, "update_codex_app", "expectedFromBuild"), c.expected) << c.payload;
}

TEST(CommandArgs, BytesPayloadHasNoKeys) {
  const CommandArgs bytes = CommandArgs::bytes_payload();
  const std::string text =
      "invalid args `forceRepair` for command `install_codex_app`: command install_codex_app expected a value for "
      "key forceRepair but the IPC call used a bytes payload";
  EXPECT_EQ(decode_arg<std::optional<bool>>(bytes, "install_codex_app", "forceRepair").error(), text);
  EXPECT_EQ(decode_arg<std::string>(bytes, "codex_dmg_url", "arch").error(),
            "invalid args `arch` for command `codex_dmg_url`: command codex_dmg_url expected a value for key arch but "
            "the IPC call used a bytes payload");
}

TEST(CommandArgs, NonObjectPayloadHasNoKeys) {
  EXPECT_EQ(decode_arg<std::string>(CommandArgs(Value::array()), "codex_dmg_url", "arch").error(),
            "invalid args `arch` for command `codex_dmg_url`: command codex_dmg_url missing required key arch");
}

}  // namespace
}  // namespace wrenlow::json
