// The WeChat connection runs the Codex tool of the managed ChatGPT install when the user named
// none: through the command table, over the harness's own ChatGPT folders with a portable copy that
// carries a stand-in tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/path_text.h"
#include "fakes/msix_route/fake_msix_route.h"
#include "unit/app/command_harness.h"

namespace wrenlow::app {
namespace {

namespace fs = std::filesystem;
using Install = packages::InstalledWindowsCodex;

TEST(WeixinUseCases, TheManagedChatGptInstallsToolServesTheBridge) {
  testing::Harness h;
  const fs::path root = h.chatgpt_folder.path() / "Programs" / "Wrenlow" / "ChatGPT";
  bool installed = false;
  h.services.chatgpt.package.detect_portable_install = [&](const fs::path& at) -> std::optional<Install> {
    if (!installed || at != root) return std::nullopt;
    Install install;
    install.path = path_to_utf8(root);
    install.version = "26.1.0";
    install.source = "portable";
    return install;
  };
  // No package registered.
  h.services.chatgpt.msix = std::make_shared<wrenlow_test::FakeMsixRoute>();
  EXPECT_EQ(
      h.call("weixin_connect_runtime_status", "{}").json,
      R"({"ready":false,"reason":"codexCliMissing","message":"没有找到可用的 Codex CLI，请先完成 ChatGPT 安装或修复。",)"
      R"("cliStatus":"codexCliMissing","cliVersion":null})");

  const fs::path tool = root / "resources" / "codex.exe";
  fs::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\necho 'codex-cli 0.169.0'\n";
  fs::permissions(tool, fs::perms::owner_all);
  installed = true;
  EXPECT_EQ(h.call("weixin_connect_runtime_status", "{}").json,
            R"({"ready":true,"reason":"ready","message":"","cliStatus":"ready","cliVersion":"codex-cli 0.169.0"})");
}

}  // namespace
}  // namespace wrenlow::app
