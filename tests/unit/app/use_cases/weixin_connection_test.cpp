// The WeChat connection runs the Codex tool of the managed ChatGPT install when the user named
// none: through the command table, over the harness's own ChatGPT folders with a portable copy that
// carries a stand-in tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/path_text.h"
#include "chatgpt/install_flow.h"
#include "codex_home/config/credential_store.h"
#include "connect/weixin_settings.h"
#include "fakes/msix_route/fake_msix_route.h"
#include "fakes/releases/chatgpt_release.h"
#include "unit/app/command_harness.h"

namespace wrenlow::app {
namespace {

namespace fs = std::filesystem;

TEST(WeixinUseCases, TheManagedChatGptInstallsToolServesTheBridge) {
  WRENLOW_REQUIRE_RELEASE_TOOLS();
  testing::Harness h;
  const fs::path root = h.chatgpt_folder.path() / "Programs" / "Wrenlow" / "ChatGPT";
  // No package registered.
  h.services.chatgpt.msix = std::make_shared<wrenlow_test::FakeMsixRoute>();
  EXPECT_EQ(
      h.call("weixin_connect_runtime_status", "{}").json,
      R"({"ready":false,"reason":"codexCliMissing","message":"没有找到可用的 Codex CLI，请先完成 ChatGPT 安装或修复。",)"
      R"("cliStatus":"codexCliMissing","cliVersion":null})");

  // A real portable copy, whose Codex tool answers its version.
  auto copy = chatgpt::install_portable_copy(wrenlow_test::default_release().file, root);
  ASSERT_TRUE(copy.ok()) << packages::display_package_error(copy.error());
  ASSERT_TRUE(copy.value().success) << copy.value().message;
  const fs::path tool = root / "resources" / "codex.exe";
  std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\necho 'codex-cli 0.169.0'\n";
  fs::permissions(tool, fs::perms::owner_all);
  EXPECT_EQ(h.call("weixin_connect_runtime_status", "{}").json,
            R"({"ready":true,"reason":"ready","message":"","cliStatus":"ready","cliVersion":"codex-cli 0.169.0"})");
}

// The start asks for the managed install's tool (on Windows a package query) only once its own
// checks have passed: a start they refuse asks nothing.
TEST(WeixinUseCases, AStartRefusedOnItsChecksLooksUpNoTool) {
  enum class Set { kNothing, kLoginOnly, kLoginAndSettings, kEverything };
  struct Case {
    const char* name;
    Set set;
    const char* error;  // the start's refusal, as the page gets it
    int lookups;
  };
  const Case cases[] = {
      {"no Wrenlow login", Set::kNothing, R"("请先登录 Wrenlow，再连接微信。")", 0},
      {"settings of another account", Set::kLoginOnly,
       R"("微信配置与当前 Wrenlow 登录账号不匹配，请重新打开微信连接。")", 0},
      {"no bot login", Set::kLoginAndSettings, R"("请先扫码登录微信。")", 0},
      {"every check passed", Set::kEverything,
       R"("weixin_runtime_repair_required:codexCliMissing:没有找到可用的 Codex CLI，请先完成 ChatGPT 安装或修复。")",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Harness h;
    auto msix = std::make_shared<wrenlow_test::FakeMsixRoute>();
    h.services.chatgpt.msix = msix;
    const std::string key = "device-key";
    if (c.set != Set::kNothing) {
      records::PersistedSessionRecord login;
      login.session = {"user", "device", key, "display", std::nullopt};
      ASSERT_TRUE(codex_home::save_persisted_session(login, h.store).ok());
    }
    const connect::WeixinSettingsPlace& place = h.services.weixin->settings;
    if (c.set == Set::kLoginAndSettings || c.set == Set::kEverything) {
      ASSERT_TRUE(connect::save_weixin_codex_settings(place, "https://gateway.example/v1", key).ok());
    }
    if (c.set == Set::kEverything) {
      ASSERT_TRUE(connect::save_weixin_login(place, "bot-token", "https://ilink.example", "", "bot-1").ok());
    }
    const auto answer = h.call("weixin_connect_start", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.error);
    EXPECT_EQ(msix->queries, c.lookups);
  }
}

}  // namespace
}  // namespace wrenlow::app
