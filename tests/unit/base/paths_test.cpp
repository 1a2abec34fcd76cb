#include "base/paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include "base/path_text.h"

namespace wrenlow {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

EnvironmentLookup lookup(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The path as text with "/" between its parts on every system, so one table holds for both.
std::string show(const Result<std::filesystem::path>& r) {
  if (!r.ok()) return "error: " + r.error();
  const std::u8string generic = r->generic_u8string();
  return std::string(generic.begin(), generic.end());
}

TEST(UserFoldersTest, ResolutionOrderAndEmptyVariables) {
  const std::string kNone = "error: 无法读取用户目录";
  struct Case {
    const char* name;
    Env env;
    std::string home;
    std::string app_data;
    std::string codex_home;
  };
  const Case cases[] = {
      {"nothing_set", {}, kNone, kNone, kNone},
      {"home_only", {{"HOME", "/home/u"}}, "/home/u", "/home/u/AppData/Local/Wrenlow", "/home/u/.codex"},
      {"profile_wins_over_home",
       {{"HOME", "/home/u"}, {"USERPROFILE", "/profile"}},
       "/profile",
       "/profile/AppData/Local/Wrenlow",
       "/profile/.codex"},
      {"local_app_data_wins",
       {{"HOME", "/home/u"}, {"USERPROFILE", "/profile"}, {"LOCALAPPDATA", "/local"}},
       "/profile",
       "/local/Wrenlow",
       "/profile/.codex"},
      {"local_app_data_without_home", {{"LOCALAPPDATA", "/local"}}, kNone, "/local/Wrenlow", kNone},
      {"empty_profile_counts_as_unset",
       {{"HOME", "/home/u"}, {"USERPROFILE", ""}},
       "/home/u",
       "/home/u/AppData/Local/Wrenlow",
       "/home/u/.codex"},
      {"empty_local_app_data_counts_as_unset",
       {{"USERPROFILE", "/profile"}, {"LOCALAPPDATA", ""}},
       "/profile",
       "/profile/AppData/Local/Wrenlow",
       "/profile/.codex"},
      {"all_empty", {{"HOME", ""}, {"USERPROFILE", ""}, {"LOCALAPPDATA", ""}}, kNone, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(user_home_dir(lookup(c.env))), c.home);
    EXPECT_EQ(show(app_data_dir(lookup(c.env))), c.app_data);
    EXPECT_EQ(show(codex_home_dir(lookup(c.env))), c.codex_home);
  }
}

}  // namespace
}  // namespace wrenlow
