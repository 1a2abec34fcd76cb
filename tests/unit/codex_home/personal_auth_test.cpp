#include "codex_home/personal_auth.h"

#include <gtest/gtest.h>

#include "unit/codex_home/test_files.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

TEST(CheckAuthPath, OnlyTheLoginLocations) {
  TempFolder dir;
  struct Case {
    const char* location;
    bool accepted;
  };
  const Case cases[] = {
      {"auth.json", true},
      {"backups-llm/managed-auth/personal.auth", true},
      {"backups-llm/managed-auth/a/b.auth", true},  // two levels below is still inside
      {"", false},
      {"/etc/passwd", false},
      {"/auth.json", false},
      {"./auth.json", false},
      {"backups-llm/managed-auth/../../auth.json", false},
      {"backups-llm/managed-auth/./x", false},
      {"backups-llm/managed-auth", false},
      {"backups-llm/managed-auth/", false},
      {"backups-llm/managed-authx/y", false},
      {"backups-llm/original-account.json", false},
      {"config.toml", false},
      {"Auth.json", false},
      {"backups-llm/managed-auth//x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto path = check_auth_path(dir.path(), c.location);
    if (c.accepted) {
      ASSERT_TRUE(path.ok()) << path.error();
      EXPECT_EQ(*path, dir.path() / c.location);
    } else {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error(), "个人认证恢复路径无效");
    }
  }
}

TEST(CheckAuthPath, RefusesALinkOnAnyPartBelowTheHome) {
  struct Case {
    const char* name;
    const char* link;    // made a link to a real folder or file elsewhere
    const char* location;
  };
  const Case cases[] = {
      {"backups-llm is a link", "backups-llm", "backups-llm/managed-auth/state.json"},
      {"managed-auth is a link", "backups-llm/managed-auth", "backups-llm/managed-auth/personal.auth"},
      {"the file itself is a link", "auth.json", "auth.json"},
      {"a dangling link as the file", "backups-llm/managed-auth/personal.auth", "backups-llm/managed-auth/personal.auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "backups-llm");
    fs::create_directories(dir / "elsewhere/managed-auth");
    write_file(dir / "elsewhere/file", "{}");
    const fs::path link = home / c.link;
    fs::create_directories(link.parent_path());
    if (std::string_view(c.name).find("dangling") != std::string_view::npos) {
      fs::create_symlink(dir / "nothing-here", link);
    } else if (std::string_view(c.link) == "auth.json") {
      fs::create_symlink(dir / "elsewhere/file", link);
    } else {
      if (std::string_view(c.link) == "backups-llm") fs::remove_all(link);
      fs::create_symlink(dir / "elsewhere", link);
    }
    auto path = check_auth_path(home, c.location);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "个人认证路径包含链接，已停止切换");
  }
}

TEST(CheckAuthPath, TheHomeItselfMayBeALink) {
  TempFolder dir;
  fs::create_directories(dir / "real-home");
  fs::create_symlink(dir / "real-home", dir / "home");
  auto path = check_auth_path(dir / "home", "backups-llm/managed-auth/state.json");
  ASSERT_TRUE(path.ok()) << path.error();
}

TEST(ReadPersonalAuthFile, AbsentPresentAndUnreadable) {
  TempFolder dir;
  write_file(dir / "auth.json", "{\"tokens\":{}}");
  fs::create_directories(dir / "folder");
  auto absent = read_personal_auth_file(dir / "missing");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  auto present = read_personal_auth_file(dir / "auth.json");
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present->value(), "{\"tokens\":{}}");
  auto unreadable = read_personal_auth_file(dir / "folder");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "无法读取个人认证暂存，请检查文件权限");
}

}  // namespace
}  // namespace wrenlow::codex_home
