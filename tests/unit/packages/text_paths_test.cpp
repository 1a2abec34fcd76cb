// Install roots and profile folders named with Chinese characters and a space, as on a Chinese
// user's machine: an install's root reaches the library as UTF-8 text, and every file the library
// looks for must be the one on disk under that name (on Windows a path read from narrow text in the
// code page names another file, and a healthy copy looks damaged).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/path_text.h"
#include "packages/launch.h"
#include "packages/localization.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

class TextPathsTest : public ::testing::Test {
 protected:
  TextPathsTest() {
    fs::create_directories(root() / "resources");
    wrenlow::testing::write_text(root() / "resources" / "app.asar", "archive");
    install.path = path_to_utf8(root());
    install.source = "portable";
  }

  fs::path root() const { return temp_.path() / path_from_utf8("张三 的程序") / "ChatGPT"; }

  wrenlow::testing::TempFolder temp_;
  InstalledWindowsCodex install;
};

TEST_F(TextPathsTest, TheLaunchLooksForTheEntryInTheRootOnDisk) {
  LaunchSteps launch;
  launch.portable = portable_launch_steps({});

  auto launched = launch_installed_app(install, LaunchOptions{}, launch);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(display_package_error(launched.error()),
            "io error: no app entry executable (ChatGPT.exe / Codex.exe) in " + install.path);

  auto restarted = launch_portable_executable(install);
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(display_package_error(restarted.error()), "io error: portable executable missing");

  // An entry under the root's own name on disk is found: what fails now is starting a file that
  // is no program.
  wrenlow::testing::write_text(root() / "ChatGPT.exe", "not a program");
  auto found = launch_portable_executable(install);
  ASSERT_FALSE(found.ok());
  EXPECT_NE(display_package_error(found.error()), "io error: portable executable missing");
}

TEST_F(TextPathsTest, TheResourcesCheckFindsTheArchiveOfTheRoot) {
  std::optional<std::pair<fs::path, fs::path>> checked;
  const bool verified = portable_resources_verified(install, [&](const fs::path& at, const fs::path& asar) {
    checked.emplace(at, asar);
    return true;
  });
  EXPECT_TRUE(verified);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->first, root());
  EXPECT_EQ(checked->second, root() / "resources" / "app.asar");
}

// The profile's folders are Chinese as well: the preferences go where APPDATA says.
TEST_F(TextPathsTest, TheLanguagePreferencesOfAHealthyCopyAreWrittenUnderTheProfile) {
  const fs::path roaming = temp_.path() / path_from_utf8("用户 资料") / "Roaming";
  const fs::path local = temp_.path() / path_from_utf8("用户 资料") / "Local";
  fs::create_directories(roaming);
  const EnvironmentLookup folders = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "APPDATA") return path_to_utf8(roaming);
    if (name == "LOCALAPPDATA") return path_to_utf8(local);
    return std::nullopt;
  };

  auto status = configure_app_locale(install, folders);
  ASSERT_TRUE(status.ok()) << display_package_error(status.error());
  EXPECT_EQ(status->status, "checking");
  EXPECT_TRUE(status->resourcesReady);
  EXPECT_EQ(wrenlow::testing::read_text(roaming / "Codex" / "web" / "Codex" / "Local State"),
            R"({"intl":{"app_locale":"zh-CN"}})");
  EXPECT_EQ(wrenlow::testing::read_text(local / "Wrenlow" / "windows-chatgpt-localization.json"),
            R"({"status":"checking","reason":"","resourcesReady":true,"preferencesConfigured":true})");
}

}  // namespace
}  // namespace wrenlow::packages
