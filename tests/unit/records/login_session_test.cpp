#include "records/login_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace wrenlow::records {
namespace {

using testing::args_of;
using testing::read_failure;

const PersistedSessionRecord kNoEmail{{"u1", "d1", "wl-dev-key-abc", "wl-dev…abc", std::nullopt}, 1700000000123};
const std::string kNoEmailText =
    R"({"session":{"userId":"u1","deviceId":"d1","deviceToken":"wl-dev-key-abc","displayToken":"wl-dev…abc"},)"
    R"("lastUsedAt":1700000000123})";

TEST(PersistedSession, CredentialValueBytes) {
  EXPECT_EQ(persisted_session_record_to_json(kNoEmail), kNoEmailText);
  PersistedSessionRecord with_email = kNoEmail;
  with_email.session.accountEmail = "a@example.com";
  with_email.lastUsedAt = 18446744073709551615ull;
  EXPECT_EQ(persisted_session_record_to_json(with_email),
            R"({"session":{"userId":"u1","deviceId":"d1","deviceToken":"wl-dev-key-abc","displayToken":"wl-dev…abc",)"
            R"("accountEmail":"a@example.com"},"lastUsedAt":18446744073709551615})");
  EXPECT_EQ(persisted_device_session_to_json(kNoEmail.session),
            R"({"userId":"u1","deviceId":"d1","deviceToken":"wl-dev-key-abc","displayToken":"wl-dev…abc"})");
  for (const PersistedSessionRecord& r : {kNoEmail, with_email}) {
    auto back = persisted_session_record_from_json(persisted_session_record_to_json(r));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, r);
  }
}

TEST(PersistedSession, ReadsEveryForm) {
  const std::string s = R"("u1","d1","wl-dev-key-abc","wl-dev…abc")";
  for (const std::string& input : std::vector<std::string>{
           kNoEmailText,
           R"({"lastUsedAt":1700000000123,"session":{"accountEmail":null,"displayToken":"wl-dev…abc",)"
           R"("deviceToken":"wl-dev-key-abc","deviceId":"d1","userId":"u1","extra":1}})",
           "[[" + s + "],1700000000123]",
           "[[" + s + ",null],1700000000123]",
       }) {
    SCOPED_TRACE(input);
    auto text = persisted_session_record_from_json(input);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, kNoEmail);
    auto value = persisted_session_record_from_value(*json::parse(input));
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(*value, kNoEmail);
  }
  auto with_email = persisted_device_session_from_json("[" + s + R"(,"a@b"])");
  ASSERT_TRUE(with_email.ok()) << with_email.error();
  EXPECT_EQ(with_email->accountEmail, "a@b");
}

TEST(PersistedSession, RefusesBadInputs) {
  const std::string session = R"({"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"})";
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"{}", "missing field `session`"},
      {R"({"session":)" + session + "}", "missing field `lastUsedAt`"},
      {R"({"session":{},"lastUsedAt":0})", "missing field `userId`"},
      {R"({"session":{"userId":"u","deviceId":"d","deviceToken":"t"},"lastUsedAt":0})", "missing field `displayToken`"},
      {R"({"session":)" + session + R"(,"lastUsedAt":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"session":)" + session + R"(,"lastUsedAt":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"session":)" + session + R"(,"lastUsedAt":"5"})", R"(invalid type: string "5", expected u64)"},
      {R"({"session":)" + session + R"(,"lastUsedAt":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"session":null,"lastUsedAt":0})", "invalid type: null, expected struct PersistedDeviceSession"},
      {R"({"session":["u","d","t"],"lastUsedAt":0})",
       "invalid length 3, expected struct PersistedDeviceSession with 5 elements"},
      {R"([)" + session + "]", "invalid length 1, expected struct PersistedSessionRecord with 2 elements"},
      {R"({"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x","accountEmail":5},"lastUsedAt":0})",
       "invalid type: integer `5`, expected a string"},
      {R"({"session":)" + session + R"(,"session":)" + session + R"(,"lastUsedAt":0})", "duplicate field `session`"},
      {"\"stored\"", R"(invalid type: string "stored", expected struct PersistedSessionRecord)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_failure(persisted_session_record_from_json(c.input)), c.message);
  }
}

TEST(PersistedSession, EdgeIntegersWriteBackDigitForDigit) {
  for (const std::string& last : std::vector<std::string>{"0", "18446744073709551615"}) {
    const std::string text =
        R"({"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"},"lastUsedAt":)" + last + "}";
    auto read = persisted_session_record_from_json(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(persisted_session_record_to_json(*read), text);
  }
}

TEST(PersistedSession, DecodesTheStoredArgument) {
  const std::string prefix = "invalid args `stored` for command `save_persisted_session`: ";
  auto ok = decode_persisted_session_record(args_of(R"({"stored":)" + kNoEmailText + "}"), "save_persisted_session",
                                            "stored");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, kNoEmail);

  struct Case {
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"{}", prefix + "command save_persisted_session missing required key stored"},
      {R"({"stored":null})", prefix + "invalid type: null, expected struct PersistedSessionRecord"},
      {R"({"stored":{"session":{"userId":"u"},"lastUsedAt":1}})", prefix + "missing field `deviceId`"},
      {R"({"stored":[["u","d","t"],1]})",
       prefix + "invalid length 3, expected struct PersistedDeviceSession with 5 elements"},
      {R"({"stored":[["u","d","t","x"],1,2]})", prefix + "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto decoded = decode_persisted_session_record(args_of(c.args), "save_persisted_session", "stored");
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(WriteRealCodexConfigInputArg, Decodes) {
  const std::string good = R"({"gateway_base_url":"https://gw/v1","model":"gpt-6-moss","provider":"Wrenlow",)"
                           R"("device_token":"wl-dev-key-1","allow_real_write":true})";
  const WriteRealCodexConfigInput expected{"https://gw/v1", "gpt-6-moss", "Wrenlow", "wl-dev-key-1", true};
  for (const std::string& input :
       std::vector<std::string>{good, std::string(R"(["https://gw/v1","gpt-6-moss","Wrenlow","wl-dev-key-1",true])")}) {
    auto decoded =
        decode_write_real_codex_config_input(args_of(R"({"input":)" + input + "}"), "write_real_codex_config", "input");
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, expected);
    auto direct = write_real_codex_config_input_from_value(*json::parse(input));
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_EQ(*direct, expected);
  }

  const std::string prefix = "invalid args `input` for command `is_real_codex_configured`: ";
  struct Case {
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {R"({"gatewayBaseUrl":"u","model":"m","provider":"p","deviceToken":"t","allowRealWrite":false})",
       "missing field `gateway_base_url`"},
      {"{}", "missing field `gateway_base_url`"},
      {R"({"gateway_base_url":"u","model":"m","provider":"p","device_token":"t"})", "missing field `allow_real_write`"},
      {R"({"gateway_base_url":"u","model":"m","provider":"p","device_token":"t","allow_real_write":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"gateway_base_url":"u","model":"m","provider":"p","device_token":"t","allow_real_write":null})",
       "invalid type: null, expected a boolean"},
      {R"({"gateway_base_url":"u","model":null,"provider":"p","device_token":"t","allow_real_write":false})",
       "invalid type: null, expected a string"},
      {R"(["u","m","p","t"])", "invalid length 4, expected struct WriteRealCodexConfigInput with 5 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = decode_write_real_codex_config_input(args_of(R"({"input":)" + c.input + "}"),
                                                        "is_real_codex_configured", "input");
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), prefix + c.error);
  }
  auto bytes =
      decode_write_real_codex_config_input(json::CommandArgs::bytes_payload(), "finalize_msix_migration", "input");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(),
            "invalid args `input` for command `finalize_msix_migration`: command finalize_msix_migration "
            "expected a value for key input but the IPC call used a bytes payload");
}

TEST(CodexConfigResults, CompactBytes) {
  EXPECT_EQ(codex_account_status_to_json({"none", false, std::nullopt}),
            R"({"mode":"none","ownLogin":false,"ownAccountName":null})");
  EXPECT_EQ(codex_account_status_to_json({"own", true, "me@example.com"}),
            R"({"mode":"own","ownLogin":true,"ownAccountName":"me@example.com"})");
  EXPECT_EQ(codex_config_paths_to_json({"C:\\Users\\李\\.codex\\config.toml", "C:\\Users\\李\\.codex\\auth.json", {}}),
            R"({"configPath":"C:\\Users\\李\\.codex\\config.toml","authPath":"C:\\Users\\李\\.codex\\auth.json",)"
            R"("backups":[]})");
  EXPECT_EQ(codex_config_paths_to_json({"c", "a", {"c.20250101-1", "a.20250101-1"}}),
            R"({"configPath":"c","authPath":"a","backups":["c.20250101-1","a.20250101-1"]})");
}

}  // namespace
}  // namespace wrenlow::records
