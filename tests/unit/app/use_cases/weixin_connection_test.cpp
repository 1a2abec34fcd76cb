// The WeChat connection runs the Codex tool of the managed ChatGPT install when the user named
// none: through the command table, over the harness's own ChatGPT folders with a portable copy that
// carries a stand-in tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/path_text.h"
#include "chatgpt/install_flow.h"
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

}  // namespace
}  // namespace wrenlow::app
