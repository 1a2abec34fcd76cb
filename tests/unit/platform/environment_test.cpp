#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/environment_names.h"
#include "platform/user_folders.h"

namespace wrenlow::platform {
namespace {

const char* const kNames[] = {"HOME", "USERPROFILE", "LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

// Tests here change the real environment; each one puts back what it found.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) saved_[name] = environment_variable(name);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)set_environment_variable(name, *value);
      } else {
        (void)unset_environment_variable(name);
      }
    }
  }
  static void set_only(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) ASSERT_TRUE(unset_environment_variable(name).ok());
    for (const auto& [name, value] : values) ASSERT_TRUE(set_environment_variable(name, value).ok());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, NamesListEveryVariableWithItsOwnCase) {
  ASSERT_TRUE(set_environment_variable("Wrenlow_Mixed_Case", "").ok());
  auto names = environment_variable_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Wrenlow_Mixed_Case"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "WRENLOW_MIXED_CASE"), 0);
  ASSERT_TRUE(unset_environment_variable("Wrenlow_Mixed_Case").ok());
  names = environment_variable_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Wrenlow_Mixed_Case"), 0);
}

TEST_F(EnvironmentTest, SetReadAndUnset) {
  ASSERT_TRUE(set_environment_variable("LOCALAPPDATA", "/x/y").ok());
  EXPECT_EQ(environment_variable("LOCALAPPDATA"), "/x/y");
  EXPECT_EQ(process_environment()("LOCALAPPDATA"), "/x/y");
  ASSERT_TRUE(set_environment_variable("LOCALAPPDATA", "").ok());
  EXPECT_EQ(environment_variable("LOCALAPPDATA"), "");
  ASSERT_TRUE(unset_environment_variable("LOCALAPPDATA").ok());
  EXPECT_EQ(environment_variable("LOCALAPPDATA"), std::nullopt);
  EXPECT_FALSE(set_environment_variable("A=B", "x").ok());
}

TEST_F(EnvironmentTest, WindowsFolderVariablesFromXdgFolders) {
  using Values = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Values before;
    std::optional<std::string> local_app_data;
    std::optional<std::string> app_data;
  };
  const Case cases[] = {
      {"home_defaults", {{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.config"},
      {"xdg_folders",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}},
       "/data",
       "/conf"},
      {"set_variables_kept",
       {{"HOME", "/home/u"}, {"LOCALAPPDATA", "/mine/local"}, {"APPDATA", "/mine/roaming"}},
       "/mine/local",
       "/mine/roaming"},
      {"empty_variables_filled",
       {{"HOME", "/home/u"}, {"LOCALAPPDATA", ""}, {"APPDATA", ""}},
       "/home/u/.local/share",
       "/home/u/.config"},
      {"relative_xdg_ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_CONFIG_HOME", ""}},
       "/home/u/.local/share",
       "/home/u/.config"},
      {"no_home_no_xdg", {}, std::nullopt, std::nullopt},
      {"xdg_without_home", {{"XDG_CONFIG_HOME", "/conf"}}, std::nullopt, "/conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_only(c.before);
    fill_windows_folder_variables();
    EXPECT_EQ(environment_variable("LOCALAPPDATA"), c.local_app_data);
    EXPECT_EQ(environment_variable("APPDATA"), c.app_data);
    EXPECT_EQ(environment_variable("USERPROFILE"), std::nullopt) << "never invented";
  }
}

TEST_F(EnvironmentTest, UserFoldersFollowTheFilledEnvironment) {
  set_only({{"HOME", "/home/u"}});
  fill_windows_folder_variables();
  EXPECT_EQ(*user_home_dir(), "/home/u");
  EXPECT_EQ(*codex_home_dir(), "/home/u/.codex");
  EXPECT_EQ(*app_data_dir(), "/home/u/.local/share/Wrenlow");

  set_only({});
  Result<std::filesystem::path> none = app_data_dir();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "无法读取用户目录");
}

}  // namespace
}  // namespace wrenlow::platform
