// An archive made by the real packer (@electron/asar from tests/peers) reads like the app's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "asar_packer.h"
#include "base/path_text.h"
#include "packages/app_version.h"
#include "packages/process.h"
#include "platform/environment.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AsarPeerTest, PackageJsonOfARealArchiveIsRead) {
  const auto packer = testing::asar_packer();
  if (!packer) {
    if (platform::environment_variable("CI") == std::optional<std::string>("true"))
      FAIL() << "tests/peers is not installed";
    GTEST_SKIP() << "tests/peers is not installed (scripts/bootstrap)";
  }
  wrenlow::testing::TempFolder temp;
  const fs::path app = temp / "app";
  fs::create_directories(app / "dist" / "assets");
  wrenlow::testing::write_text(app / "dist" / "main.js", std::string(200000, 'm'));
  wrenlow::testing::write_text(app / "dist" / "assets" / "a{b}.txt", "{\"not\":\"the header\"}");
  wrenlow::testing::write_text(
      app / "package.json",
      R"({"name":"openai-codex-electron","version":"26.311.1","main":"dist/main.js","codexWindowsAppContainedCore":"1"})");
  const fs::path root = temp / "install";
  fs::create_directories(root / "resources");

  Command pack;
  pack.program = "node";
  pack.args = {path_to_utf8(*packer), "pack", path_to_utf8(app), path_to_utf8(root / "resources" / "app.asar")};
  pack.stdin_mode = platform::StdinMode::Null;
  auto packed = run_with_deadlines(pack, {std::nullopt, 60s});
  ASSERT_TRUE(packed.ok()) << display_process_run_error(packed.error());
  ASSERT_EQ(packed->exit_code(), 0) << packed->stderr_bytes;

  auto package = read_asar_package_json(root / "resources" / "app.asar");
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(*package, (PackageJson{"26.311.1", "openai-codex-electron", "1"}));
  EXPECT_EQ(installed_app_version(root), "26.311.1");
  EXPECT_EQ(installed_app_package_name(root), "openai-codex-electron");
  EXPECT_TRUE(app_declares_contained_core(root));
}

}  // namespace
}  // namespace wrenlow::packages
