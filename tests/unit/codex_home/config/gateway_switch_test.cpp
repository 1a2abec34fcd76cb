// What a switch changes in a Codex home: the original-account record, the edit of config.toml
// towards the template's provider, and the device key of the legacy placement in auth.json.
#include "codex_home/config/gateway_switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/own_account.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/temp_folder.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

constexpr const char* kDeviceKey = "wl-dev-key-0123456789abcdef";
constexpr const char* kOldDeviceKey = "wl-dev-key-old";

std::string tmpl() { return gateway_provider_template("https://gw.test/v1", "gpt-6-moss", "Wrenlow"); }

template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "" : r.error();
}

json::Value json_of(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

std::string compact(const std::optional<json::Value>& value) { return value ? json::to_json(*value) : "none"; }

struct Home {
  Home() : layout(dir.path() / ".codex") { fs::create_directories(layout.codex_home()); }
  void put(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    write_text(path, bytes);
  }
  std::optional<std::string> get(const fs::path& path) const {
    if (!fs::exists(path)) return std::nullopt;
    return read_text(path);
  }
  TempFolder dir;
  CodexHomeLayout layout;
};

// ---- the ZAVAZU_API_KEY of auth.json -------------------------------------------------------

TEST(SetAuthApiKey, OnlyAGatewayDeviceKeyIsTakenOut) {
  struct Case {
    const char* what;
    std::string auth;
    std::optional<std::string> recorded;  // the record's zavazu_api_key, as JSON
    std::string changed;                  // "none": nothing changes
  };
  const std::string device = std::string("\"") + kDeviceKey + "\"";
  const std::vector<Case> cases = {
      {"no key recorded: removed", R"({"x":1,"ZAVAZU_API_KEY":)" + device + "}", std::nullopt, R"({"x":1})"},
      {"the personal key recorded: put back", R"({"ZAVAZU_API_KEY":)" + device + "}", R"("sk-own")",
       R"({"ZAVAZU_API_KEY":"sk-own"})"},
      {"a recorded value of any type is copied", R"({"ZAVAZU_API_KEY":)" + device + "}", R"({"k":[1,null]})",
       R"({"ZAVAZU_API_KEY":{"k":[1,null]}})"},
      {"a device key recorded is removed too", R"({"ZAVAZU_API_KEY":)" + device + "}", R"("wl-dev-key-x")", "{}"},
      {"a personal key stays", R"({"ZAVAZU_API_KEY":"sk-own"})", std::nullopt, "none"},
      {"shorter than the prefix", R"({"ZAVAZU_API_KEY":"wl-dev-ke"})", std::nullopt, "none"},
      {"the prefix in capitals", R"({"ZAVAZU_API_KEY":"WL-DEV-KEY-1"})", std::nullopt, "none"},
      {"not a string", R"({"ZAVAZU_API_KEY":5})", std::nullopt, "none"},
      {"no key at all", R"({"tokens":{}})", R"("sk-own")", "none"},
      {"not an object", R"(["wl-dev-key-1"])", std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    records::OriginalAccount account;
    if (c.recorded) account.zavazu_api_key = json_of(*c.recorded);
    EXPECT_EQ(compact(set_auth_api_key(json_of(c.auth), account)), c.changed) << c.what;
  }
}

TEST(CaptureOriginalAccount, WhatTheHomeUsedBefore) {
  struct Case {
    const char* what;
    std::string config;
    std::string auth;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"everything", "model = \"m\"\nmodel_provider = \"zavazu\"\n", R"({"ZAVAZU_API_KEY":"sk-own"})",
       R"({"model":"m","model_provider":"zavazu","zavazu_api_key":"sk-own"})"},
      {"the gateway itself is never the provider to return to", "model_provider = \"Wrenlow\"\n", "{}",
       R"({"model":null,"model_provider":null,"zavazu_api_key":null})"},
      {"values that are not strings", "model = 5\nmodel_provider = [\"a\"]\n", R"({"ZAVAZU_API_KEY":[1]})",
       R"({"model":null,"model_provider":null,"zavazu_api_key":[1]})"},
      {"a null key is none", "", R"({"ZAVAZU_API_KEY":null})",
       R"({"model":null,"model_provider":null,"zavazu_api_key":null})"},
  };
  for (const Case& c : cases) {
    auto config = parse_config_toml(c.config);
    ASSERT_TRUE(config.ok()) << c.what;
    const records::OriginalAccount account = capture_original_account(*config, json_of(c.auth), "Wrenlow");
    EXPECT_EQ(json::to_json(json_of(records::original_account_to_json(account))), c.record) << c.what;
  }
}

// ---- the original-account record -----------------------------------------------------------

TEST(OriginalAccountRecord, ReadWriteAndTheirFailures) {
  Home h;
  EXPECT_FALSE(read_original_account(h.layout.codex_home()).value().has_value());
  records::OriginalAccount account;
  account.model = "m";
  ASSERT_TRUE(write_original_account(h.layout.codex_home(), account).ok());
  EXPECT_EQ(*h.get(h.layout.original_account()),
            "{\n  \"model\": \"m\",\n  \"model_provider\": null,\n  \"zavazu_api_key\": null\n}");
  EXPECT_EQ(read_original_account(h.layout.codex_home()).value(), account);

  for (const char* damaged : {"{\"model\":1}", "not json", "{\"model\":\"m\",\"model\":\"n\"}"}) {
    h.put(h.layout.original_account(), damaged);
    EXPECT_EQ(error_of(read_original_account(h.layout.codex_home())), "原账号设置记录损坏") << damaged;
  }
  fs::remove(h.layout.original_account());
  fs::create_directories(h.layout.original_account() / "occupied");
  auto written = write_original_account(h.layout.codex_home(), account);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("保存原账号设置失败: ", 0), 0u) << written.error();
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}

// ---- apply_provider_config -----------------------------------------------------------------

TEST(ApplyProviderConfig, RefusalsChangeNeitherDocument) {
  struct Case {
    const char* what;
    std::string config;
    std::optional<std::string> auth;
    std::optional<std::string> record;  // original-account.json; "folder": a folder in its place
    std::string template_text;
    std::string error;
  };
  const std::string own = "model = \"mine\"\nmodel_provider = \"zavazu\"\n";
  const std::string on_gateway = "model_provider = \"Wrenlow\"\n";
  const std::string device_auth = std::string(R"({"ZAVAZU_API_KEY":")") + kOldDeviceKey + "\"}";
  const std::vector<Case> cases = {
      {"template is not TOML", own, std::nullopt, std::nullopt, "model = ", "Wrenlow 配置模板无效"},
      {"template without a provider", own, std::nullopt, std::nullopt, "model = \"m\"\n", "Wrenlow provider 配置无效"},
      {"template provider not a string", own, std::nullopt, std::nullopt, "model_provider = 1\n[model_providers.1]\n",
       "Wrenlow provider 配置无效"},
      {"template without the provider's table", own, std::nullopt, std::nullopt,
       "model_provider = \"Wrenlow\"\n[model_providers.other]\nname = \"x\"\n", "Wrenlow provider 配置无效"},
      {"template provider table inline", own, std::nullopt, std::nullopt,
       "model_provider = \"Wrenlow\"\nmodel_providers = { Wrenlow = { name = \"x\" } }\n", "Wrenlow provider 配置无效"},
      {"model_providers inline", own + "model_providers = { zavazu = { name = \"z\" } }\n", std::nullopt, std::nullopt,
       tmpl(), "ChatGPT provider 配置格式无效"},
      {"model_providers not a table", own + "model_providers = \"x\"\n", std::nullopt, std::nullopt, tmpl(),
       "ChatGPT provider 配置格式无效"},
      {"the provider's entry inline", own + "[model_providers]\nWrenlow = { name = \"x\" }\n", std::nullopt,
       std::nullopt, tmpl(), "ChatGPT provider 配置格式无效"},
      {"the provider's entry a value", own + "[model_providers]\nWrenlow = \"x\"\n", std::nullopt, std::nullopt, tmpl(),
       "ChatGPT provider 配置格式无效"},
      // Already on the gateway, the record is not written again but read for the key.
      {"damaged record read by the switch", on_gateway, std::nullopt, "{\"model\":1}", tmpl(), "原账号设置记录损坏"},
      {"damaged record read by the legacy clean-up", own, device_auth, "{\"model\":1}", tmpl(), "原账号设置记录损坏"},
      {"record cannot be written", own, std::nullopt, "folder", tmpl(), "保存原账号设置失败: "},
  };
  for (const Case& c : cases) {
    Home h;
    h.put(h.layout.config_toml(), c.config);
    if (c.auth) h.put(h.layout.auth_json(), *c.auth);
    if (c.record == std::optional<std::string>("folder")) {
      fs::create_directories(h.layout.original_account() / "occupied");
    } else if (c.record) {
      h.put(h.layout.original_account(), *c.record);
    }
    auto applied = apply_provider_config(h.layout.codex_home(), c.template_text, kDeviceKey, "s");
    ASSERT_FALSE(applied.ok()) << c.what;
    EXPECT_EQ(applied.error().substr(0, c.error.size()), c.error) << c.what << ": " << applied.error();
    EXPECT_EQ(h.get(h.layout.config_toml()), c.config) << c.what;
    EXPECT_EQ(h.get(h.layout.auth_json()), c.auth) << c.what;
    EXPECT_FALSE(fs::exists(h.layout.config_journal())) << c.what;
  }
}

TEST(ApplyProviderConfig, TheLegacyDeviceKeyIsTakenOutInATransactionOfItsOwn) {
  struct Case {
    const char* what;
    std::optional<std::string> record;  // original-account.json before the switch
    std::string auth_after;
    std::string record_after;  // the record the switch itself then keeps
  };
  const std::vector<Case> cases = {
      {"nothing recorded: the key goes", std::nullopt, "{\n  \"a\": 2,\n  \"b\": [\n    1\n  ]\n}\n",
       R"({"model":"mine","model_provider":"zavazu","zavazu_api_key":null})"},
      {"the personal key recorded: it comes back",
       R"({"model":"old","model_provider":"zavazu","zavazu_api_key":"sk-own"})",
       "{\n  \"ZAVAZU_API_KEY\": \"sk-own\",\n  \"a\": 2,\n  \"b\": [\n    1\n  ]\n}\n",
       R"({"model":"mine","model_provider":"zavazu","zavazu_api_key":"sk-own"})"},
  };
  for (const Case& c : cases) {
    Home h;
    const std::string config = "model = \"mine\"\nmodel_provider = \"zavazu\"\n";
    // Keys out of order: the clean-up writes them in ascending order.
    const std::string auth = std::string(R"({"b":[1],"ZAVAZU_API_KEY":")") + kOldDeviceKey + R"(","a":2})";
    h.put(h.layout.config_toml(), config);
    h.put(h.layout.auth_json(), auth);
    if (c.record) h.put(h.layout.original_account(), *c.record);

    auto applied = apply_provider_config(h.layout.codex_home(), tmpl(), kDeviceKey, "s");
    ASSERT_TRUE(applied.ok()) << c.what << ": " << applied.error();
    // The clean-up's copies first, then the switch's copy of config.toml (auth.json it leaves).
    const std::vector<fs::path> expected = {h.layout.backup_of(CodexHomeLayout::kConfigToml, "s-legacy"),
                                            h.layout.backup_of(CodexHomeLayout::kAuthJson, "s-legacy"),
                                            h.layout.backup_of(CodexHomeLayout::kConfigToml, "s")};
    EXPECT_EQ(*applied, expected) << c.what;
    EXPECT_EQ(h.get(expected[0]), config) << c.what;
    EXPECT_EQ(h.get(expected[1]), auth) << c.what;
    EXPECT_EQ(h.get(expected[2]), config) << c.what;
    EXPECT_EQ(h.get(h.layout.auth_json()), c.auth_after) << c.what;
    EXPECT_EQ(json::to_json(json_of(*h.get(h.layout.original_account()))), c.record_after) << c.what;
    EXPECT_TRUE(is_codex_home_configured(h.layout.codex_home(), tmpl(), kDeviceKey).value()) << c.what;
    EXPECT_FALSE(fs::exists(h.layout.config_journal())) << c.what;
  }
}

TEST(RestoreOwnAccount, PutsTheRecordedKeyBackIntoAuthJson) {
  Home h;
  h.put(h.layout.config_toml(), "model = \"mine\"\nmodel_provider = \"zavazu\"\n");
  h.put(h.layout.auth_json(), R"({"ZAVAZU_API_KEY":"sk-own"})");
  ASSERT_TRUE(apply_provider_config(h.layout.codex_home(), tmpl(), kDeviceKey, "g").ok());
  EXPECT_EQ(h.get(h.layout.auth_json()), R"({"ZAVAZU_API_KEY":"sk-own"})") << "a personal key is left alone";
  // An older version left the device key in auth.json.
  h.put(h.layout.auth_json(), std::string(R"({"ZAVAZU_API_KEY":")") + kDeviceKey + "\"}");

  auto back = restore_own_account(h.layout.codex_home(), kGatewayProviderId, "o");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(h.get(h.layout.auth_json()), "{\n  \"ZAVAZU_API_KEY\": \"sk-own\"\n}\n");
  EXPECT_EQ(h.get(h.layout.backup_of(CodexHomeLayout::kAuthJson, "o")),
            std::string(R"({"ZAVAZU_API_KEY":")") + kDeviceKey + "\"}");
  EXPECT_EQ(h.get(h.layout.config_toml()).value().rfind("model = \"mine\"\nmodel_provider = \"zavazu\"\n", 0), 0u);
}

}  // namespace
}  // namespace wrenlow::codex_home
