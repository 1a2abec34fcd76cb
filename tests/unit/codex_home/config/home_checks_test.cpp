#include "codex_home/config/home_checks.h"

#include <gtest/gtest.h>

#include <variant>

#include <wrenlow/build_settings.h>

#include "base/base64.h"
#include "base/text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/personal_auth.h"
#include "unit/codex_home/common/test_files.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

std::string login_with_email(std::string_view email) {
  const std::string payload = base64url_encode(std::string(R"({"email":")") + std::string(email) + "\"}");
  return R"({"tokens":{"id_token":"h.)" + payload + R"(.s","access_token":"a"}})";
}

// Parks `login` the way a switch to the gateway does.
void park(const fs::path& home, std::string_view login) {
  write_file(home / CodexHomeLayout::kAuthJson, login);
  auto plan = stage_personal_auth(home, true);
  ASSERT_TRUE(plan.ok() && plan->has_value());
  for (const auto& move : (*plan)->moves) ASSERT_TRUE(move_personal_auth(home, move, false).ok());
  ASSERT_TRUE(save_managed_auth_state(home, (*plan)->after).ok());
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

const std::string kTemplate = gateway_provider_template("https://gw.test/v1", "gpt-5", "Wrenlow");
const std::string kToken = std::string(settings::kDeviceKeyPrefix) + "abc";
const std::string kSwitched = kTemplate + "experimental_bearer_token = \"" + kToken + "\"\n";

TEST(VerifySwitchedConfig, EveryConditionMustHold) {
  using Answer = std::variant<bool, std::string>;  // the answer, or the message
  struct Case {
    const char* name;
    std::optional<std::string> config;
    std::optional<std::string> auth;
    Answer answer;
    std::string tmpl = kTemplate;
    std::string token = kToken;
  };
  const std::vector<Case> cases = {
      {"switched", kSwitched, std::nullopt, true},
      {"token given with white space around it", kSwitched, std::nullopt, true, kTemplate, " " + kToken + "\n"},
      {"a personal API key stays", kSwitched, R"({"ZAVAZU_API_KEY":"sk-own"})", true},
      {"user keys beside the template", "approval_policy = \"never\"\n" + kSwitched + "extra = 1\n", std::nullopt,
       true},
      {"no config.toml", std::nullopt, std::nullopt, false},
      {"locale_override left", "locale_override = \"zh-CN\"\n" + kSwitched, std::nullopt, false},
      {"token differs in case", kTemplate + "experimental_bearer_token = \"" + to_ascii_upper(kToken) + "\"\n",
       std::nullopt, false},
      {"no token", kTemplate, std::nullopt, false},
      {"ChatGPT login still in auth.json", kSwitched, login_with_email("a@b"), false},
      {"gateway device key in auth.json", kSwitched, R"({"ZAVAZU_API_KEY":")" + kToken + "\"}", false},
      {"base_url differs by a trailing slash", replaced(kSwitched, "/v1\"", "/v1/\""), std::nullopt, false},
      {"another model",
       gateway_provider_template("https://gw.test/v1", "o3", "Wrenlow") + "experimental_bearer_token = \"" + kToken +
           "\"\n",
       std::nullopt, false},
      {"provider table inline",
       "model = \"gpt-5\"\nmodel_provider = \"Wrenlow\"\nmodel_providers = { Wrenlow = { name = \"Wrenlow\" } }\n",
       std::nullopt, false},
      {"config.toml not TOML", "model = ", std::nullopt, std::string("ChatGPT 配置格式无效")},
      {"auth.json not JSON", kSwitched, "{", std::string("ChatGPT 登录配置格式无效")},
      {"template not TOML", kSwitched, std::nullopt, std::string("Wrenlow 配置模板无效"), "model = "},
      {"template provider not a string", kSwitched, std::nullopt, std::string("Wrenlow provider 配置无效"),
       "model = \"gpt-5\"\nmodel_provider = 1\n"},
      {"template without the provider table", kSwitched, std::nullopt, std::string("Wrenlow provider 配置无效"),
       "model = \"gpt-5\"\nmodel_provider = \"Wrenlow\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.config) write_file(dir / CodexHomeLayout::kConfigToml, *c.config);
    if (c.auth) write_file(dir / CodexHomeLayout::kAuthJson, *c.auth);
    auto answer = verify_switched_config(dir.path(), c.tmpl, c.token);
    if (std::holds_alternative<bool>(c.answer)) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, std::get<bool>(c.answer));
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), std::get<std::string>(c.answer));
    }
  }
}

TEST(VerifySwitchedConfig, BrokenStagingIsAFailure) {
  TempFolder dir;
  write_file(dir / CodexHomeLayout::kConfigToml, kSwitched);
  park(dir.path(), login_with_email("a@b"));
  EXPECT_TRUE(*verify_switched_config(dir.path(), kTemplate, kToken));
  fs::remove(dir / CodexHomeLayout::kPersonalAuth);
  auto answer = verify_switched_config(dir.path(), kTemplate, kToken);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "个人认证暂存不完整，请先恢复账号切换");
}

TEST(ReadAccountMode, ModeAndOwnLogin) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    std::optional<std::string> auth;
    std::optional<std::string> parked;
    records::CodexAccountStatus status;
  };
  const std::vector<Case> cases = {
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, {"none", false, std::nullopt}},
      {"empty config.toml", "", std::nullopt, std::nullopt, {"own", false, std::nullopt}},
      {"gateway provider",
       "model_provider = \"Wrenlow\"\n",
       std::nullopt,
       std::nullopt,
       {"wrenlow", false, std::nullopt}},
      {"provider id in another case",
       "model_provider = \"wrenlow\"\n",
       std::nullopt,
       std::nullopt,
       {"own", false, std::nullopt}},
      {"login with an address",
       std::nullopt,
       login_with_email(" me@x.test "),
       std::nullopt,
       {"own", true, "me@x.test"}},
      {"login without an ID token", std::nullopt, R"({"tokens":{}})", std::nullopt, {"own", true, std::nullopt}},
      {"API key only", std::nullopt, R"({"ZAVAZU_API_KEY":"k"})", std::nullopt, {"own", false, std::nullopt}},
      {"only a parked login", std::nullopt, std::nullopt, login_with_email("p@x.test"), {"own", true, "p@x.test"}},
      {"parked login while on the gateway",
       kSwitched,
       R"({"ZAVAZU_API_KEY":"k"})",
       login_with_email("p@x.test"),
       {"wrenlow", true, "p@x.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.parked) park(dir.path(), *c.parked);
    if (c.config) write_file(dir / CodexHomeLayout::kConfigToml, *c.config);
    if (c.auth) write_file(dir / CodexHomeLayout::kAuthJson, *c.auth);
    auto status = read_account_mode(dir.path(), "Wrenlow");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->mode, c.status.mode);
    EXPECT_EQ(status->ownLogin, c.status.ownLogin);
    EXPECT_EQ(status->ownAccountName, c.status.ownAccountName);
  }
}

TEST(ReadAccountMode, DocumentFailures) {
  struct Case {
    const char* config;
    const char* auth;
    const char* error;
  };
  const Case cases[] = {
      {nullptr, "[]", "ChatGPT 登录配置格式无效"},
      {"model = ", nullptr, "ChatGPT 配置格式无效"},
      {"a = \"\xff\"", nullptr, "ChatGPT 配置编码无效"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    if (c.config) write_file(dir / CodexHomeLayout::kConfigToml, c.config);
    if (c.auth) write_file(dir / CodexHomeLayout::kAuthJson, c.auth);
    auto status = read_account_mode(dir.path(), "Wrenlow");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
}

}  // namespace
}  // namespace wrenlow::codex_home
