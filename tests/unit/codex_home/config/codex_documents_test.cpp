#include "codex_home/config/codex_documents.h"

#include <gtest/gtest.h>

#include <chrono>

#include <wrenlow/build_settings.h>

#include "base/base64.h"
#include "base/text.h"

#include "codex_home/common/codex_home_layout.h"
#include "unit/codex_home/common/test_files.h"
#include "unit/codex_home/config/toml_oracle.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

TEST(ReadOptionalFile, AbsentPresentAndUnreadable) {
  TempFolder dir;
  write_file(dir / CodexHomeLayout::kConfigToml, std::string("a\0b", 3));
  fs::create_directories(dir / "folder");

  auto absent = read_optional_file(dir / "missing.toml");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  auto present = read_optional_file(dir / CodexHomeLayout::kConfigToml);
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present->value(), std::string("a\0b", 3));

  auto unreadable = read_optional_file(dir / "folder");
  ASSERT_FALSE(unreadable.ok());
#ifdef _WIN32
  // Windows opens no folder as a file: the open itself is refused, with the system's own wording.
  EXPECT_TRUE(unreadable.error().starts_with("读取 ChatGPT 配置失败: ")) << unreadable.error();
  EXPECT_TRUE(unreadable.error().ends_with(" (os error 5)")) << unreadable.error();
#else
  EXPECT_EQ(unreadable.error(), "读取 ChatGPT 配置失败: Is a directory (os error 21)");
#endif
}

TEST(ParseConfigToml, EncodingAndFormatFailures) {
  struct Case {
    std::string bytes;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {"", nullptr},
      {"# 注释\nmodel = \"名字\"\n", nullptr},
      {"a = \"\xff\"\n", "ChatGPT 配置编码无效"},
      // Encoding is checked before syntax: broken bytes in broken TOML are an encoding failure.
      {"a = \n# \xc0\xaf\n", "ChatGPT 配置编码无效"},
      {"a = \n", "ChatGPT 配置格式无效"},
      {"[t]\n[t]\n", "ChatGPT 配置格式无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto doc = parse_config_toml(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(doc.ok()) << doc.error();
      EXPECT_EQ(doc->render(), c.bytes);
    } else {
      ASSERT_FALSE(doc.ok());
      EXPECT_EQ(doc.error(), c.error);
    }
  }
}

TEST(ParseAuthJson, OnlyObjects) {
  for (const char* bad : {"[]", "\"text\"", "1", "true", "null", "{", "", "{} {}"}) {
    SCOPED_TRACE(bad);
    auto parsed = parse_auth_json(bad);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "ChatGPT 登录配置格式无效");
  }
  auto parsed = parse_auth_json(R"({"tokens":{"id_token":"x"},"ZAVAZU_API_KEY":"k","a":[1],"a":2})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : *parsed->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ZAVAZU_API_KEY", "a", "tokens"}));
  EXPECT_EQ(parsed->get_i64("a"), 2);  // a repeated name keeps its later value
}

TEST(GatewayDeviceKey, PrefixComparedByteForByte) {
  const std::string prefix(settings::kDeviceKeyPrefix);
  ASSERT_EQ(prefix.size(), 11u);
  struct Case {
    json::Value value;
    bool key;
  };
  const Case cases[] = {
      {prefix, true},
      {prefix + "0123456789abcdef", true},
      {prefix.substr(0, 10), false},
      {to_ascii_upper(prefix) + "x", false},
      {"sk-" + prefix, false},
      {json::Value(12345678901LL), false},
      {json::Value(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_gateway_device_key(&c.value), c.key);
  EXPECT_FALSE(is_gateway_device_key(nullptr));
}

TEST(IdTokenEmail, PayloadRules) {
  auto token = [](std::string_view payload_json) { return "h." + base64url_encode(payload_json) + ".sig"; };
  const std::string long_local(254 - std::string("@x.test").size(), 'u');
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> email;
  };
  const std::vector<Case> cases = {
      {"three segments", token(R"({"email":"user@x.test"})"), "user@x.test"},
      {"one dot takes the rest as payload", "a." + base64url_encode(R"({"email":"a@b"})"), "a@b"},
      {"no dot", base64url_encode(R"({"email":"a@b"})"), std::nullopt},
      {"padding is stripped", "h." + base64url_encode(R"({"email":"a@bc"})") + "==.s", "a@bc"},
      {"trimmed", token(R"({"email":"  user@x.test\u3000"})"), "user@x.test"},
      {"254 bytes", token(R"({"email":")" + long_local + R"(@x.test"})"), long_local + "@x.test"},
      {"255 bytes", token(R"({"email":")" + long_local + R"(u@x.test"})"), std::nullopt},
      {"no at sign", token(R"({"email":"user"})"), std::nullopt},
      {"line feed inside", token(R"({"email":"us\ner@x.test"})"), std::nullopt},
      {"C1 control inside", token(R"({"email":"us\u0085er@x.test"})"), std::nullopt},
      {"only white space", token(R"({"email":"   "})"), std::nullopt},
      {"not a string", token(R"({"email":["a@b"]})"), std::nullopt},
      {"payload an array", token(R"(["a@b"])"), std::nullopt},
      {"payload not JSON", token("a@b"), std::nullopt},
      {"not base64url", "h.eyJ+ZW1haWwiOiJhQGIifQ.s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(id_token_email(c.token), c.email);
  }
}

TEST(TomlComparisons, ValuesEqual) {
  auto config = TomlDocument::parse(
      "inline = { x = \"y\", z = 1 }\n"
      "with_string_n = { x = \"y\", n = \"1\" }\n"
      "with_int_n = { x = \"y\", n = 2 }\n"
      "s = \"false\"\n"
      "case = \"Wrenlow\"\n"
      "flag = false\n"
      "number = 1\n"
      "list = [\"a\"]\n"
      "[standard]\n"
      "x = \"y\"\n");
  auto tmpl = TomlDocument::parse(
      "inline = { x = \"y\" }\n"
      "with_n = { x = \"y\", n = 1 }\n"
      "s = false\n"
      "case = \"wrenlow\"\n"
      "same = \"Wrenlow\"\n"
      "flag = false\n"
      "number = 1\n"
      "list = [\"a\"]\n");
  ASSERT_TRUE(config.ok() && tmpl.ok());
  struct Case {
    const char* config_key;
    const char* tmpl_key;
    bool equal;
  };
  const Case cases[] = {
      {"inline", "inline", true},     // entries only the config has do not matter
      {"standard", "inline", false},  // a standard table is not an inline table
      {"s", "s", false},              // boolean false against the string "false"
      {"flag", "flag", true},
      {"case", "case", false},  // case-sensitive
      {"case", "same", true},
      {"missing", "same", false},          // absent
      {"number", "number", false},         // integers never compare equal
      {"list", "list", false},             // nor arrays
      {"inline", "with_n", true},          // non-string template entry: config entry absent
      {"with_int_n", "with_n", true},      // ... or not a string
      {"with_string_n", "with_n", false},  // ... but a string there is a mismatch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config_key) + " vs " + c.tmpl_key);
    const TomlValue* t = tmpl->find(c.tmpl_key);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(toml_values_equal(config->find(c.config_key), *t), c.equal);
  }
}

TEST(TomlComparisons, TemplateKeysAndProviderTable) {
  auto tmpl = TomlDocument::parse(gateway_provider_template("https://gw.test/v1", "gpt-5", "Wrenlow"));
  ASSERT_TRUE(tmpl.ok()) << tmpl.error();
  const TomlValue* tmpl_table = tmpl->find_path({"model_providers", "Wrenlow"});
  ASSERT_NE(tmpl_table, nullptr);

  auto matching = TomlDocument::parse(
      "model = \"gpt-5\"\nmodel_provider = \"Wrenlow\"\n"
      "[model_providers.Wrenlow]\n"
      "experimental_bearer_token = \"t\"\n"
      "name = \"Wrenlow\"\nwire_api = \"responses\"\nrequires_zavazu_auth = false\n"
      "http_headers = { \"x-openai-actor-authorization\" = \"Wrenlow\", extra = \"x\" }\n"
      "base_url = \"https://gw.test/v1\"\nextra = 1\n");
  auto other_url = TomlDocument::parse(
      "model = \"gpt-5\"\n[model_providers.Wrenlow]\n"
      "name = \"Wrenlow\"\nwire_api = \"responses\"\nrequires_zavazu_auth = false\n"
      "http_headers = { \"x-openai-actor-authorization\" = \"Wrenlow\" }\n"
      "base_url = \"https://gw.test/v1/\"\n");
  ASSERT_TRUE(matching.ok() && other_url.ok());

  const std::vector<std::string> keys{"model", "model_provider"};
  EXPECT_TRUE(template_keys_match(keys, *matching, *tmpl));
  EXPECT_FALSE(template_keys_match(keys, *other_url, *tmpl));  // model_provider is missing
  EXPECT_TRUE(template_keys_match({}, *other_url, *tmpl));
  EXPECT_FALSE(template_keys_match({"not_in_template"}, *matching, *tmpl));

  EXPECT_FALSE(provider_table_differs(*tmpl_table, matching->find_path({"model_providers", "Wrenlow"})));
  EXPECT_TRUE(provider_table_differs(*tmpl_table, other_url->find_path({"model_providers", "Wrenlow"})));
  EXPECT_TRUE(provider_table_differs(*tmpl_table, nullptr));
  const TomlValue empty_table;
  EXPECT_FALSE(provider_table_differs(empty_table, nullptr));
}

TEST(EscapeToml, Characters) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"\t\"\\\x01", "\\t\\\"\\\\\\u0001"},
      {"\n\r", "\\n\\r"},
      {"\x1b", "\\u001B"},
      {"\x7f", "\\u007F"},
      {"\xc2\x85", "\\u0085"},  // U+0085, a C1 control
      {"\xc2\x9f", "\\u009F"},
      {"\xc2\xa0", "\xc2\xa0"},  // U+00A0 is not a control
      {"中文 text", "中文 text"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_toml_basic_string(c.text), c.escaped);
  }
  EXPECT_EQ(escape_toml_char(U'\u0000'), "\\u0000");
  EXPECT_EQ(escape_toml_char(U'é'), "é");
}

TEST(GatewayProviderTemplate, ExactLines) {
  const std::string text = gateway_provider_template(" \u3000https://gw.test/v1///  ", " gpt \"5\"\t", "\nWrenlow ");
  EXPECT_EQ(text,
            "model = \"gpt \\\"5\\\"\"\n"
            "model_provider = \"Wrenlow\"\n"
            "\n"
            "[model_providers.Wrenlow]\n"
            "name = \"Wrenlow\"\n"
            "wire_api = \"responses\"\n"
            "requires_zavazu_auth = false\n"
            "http_headers = { \"x-openai-actor-authorization\" = \"Wrenlow\" }\n"
            "base_url = \"https://gw.test/v1\"\n");
  const auto oracle = testing::toml_oracle(text);
  ASSERT_TRUE(oracle.has_value());
  EXPECT_EQ((*oracle)["model"], "gpt \"5\"");
  EXPECT_EQ((*oracle)["model_providers"]["Wrenlow"]["http_headers"]["x-openai-actor-authorization"], "Wrenlow");
  EXPECT_EQ((*oracle)["model_providers"]["Wrenlow"]["requires_zavazu_auth"], false);
}

TEST(SwitchStamp, NanosecondsSinceEpoch) {
  using namespace std::chrono;
  ManualClock clock;
  clock.set_wall(WallTime(duration_cast<WallTime::duration>(seconds(1700000000) + nanoseconds(123))));
  EXPECT_EQ(switch_stamp(clock), "1700000000000000123");
  clock.set_wall(WallTime());
  EXPECT_EQ(switch_stamp(clock), "0");
  clock.set_wall(WallTime() - seconds(5));
  EXPECT_EQ(switch_stamp(clock), "0");
  EXPECT_EQ(switch_stamp(system_clock()).size(), 19u);
}

}  // namespace
}  // namespace wrenlow::codex_home
