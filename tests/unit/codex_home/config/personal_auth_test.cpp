#include "codex_home/config/personal_auth.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/fault_points.h"
#include "codex_home/common/codex_home_layout.h"
#include "io/atomic_file.h"
#include "support/links.h"
#include "support/private_access.h"
#include "unit/codex_home/common/test_files.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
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
    const char* link;  // made a link to a real folder or file elsewhere
    const char* location;
  };
  const Case cases[] = {
      {"backups-llm is a link", "backups-llm", "backups-llm/managed-auth/state.json"},
      {"managed-auth is a link", "backups-llm/managed-auth", "backups-llm/managed-auth/personal.auth"},
      {"the file itself is a link", "auth.json", "auth.json"},
      {"a dangling link as the file", "backups-llm/managed-auth/personal.auth",
       "backups-llm/managed-auth/personal.auth"},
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
      ASSERT_TRUE(wrenlow_test::make_symlink(dir / "nothing-here", link));
    } else if (std::string_view(c.link) == "auth.json") {
      ASSERT_TRUE(wrenlow_test::make_symlink(dir / "elsewhere/file", link));
    } else {
      if (std::string_view(c.link) == "backups-llm") fs::remove_all(link);
      ASSERT_TRUE(wrenlow_test::make_symlink(dir / "elsewhere", link));
    }
    auto path = check_auth_path(home, c.location);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "个人认证路径包含链接，已停止切换");
  }
}

TEST(CheckAuthPath, TheHomeItselfMayBeALink) {
  TempFolder dir;
  fs::create_directories(dir / "real-home");
  ASSERT_TRUE(wrenlow_test::make_symlink(dir / "real-home", dir / "home"));
  auto path = check_auth_path(dir / "home", "backups-llm/managed-auth/state.json");
  ASSERT_TRUE(path.ok()) << path.error();
}

TEST(ReadPersonalAuthFile, AbsentPresentAndUnreadable) {
  TempFolder dir;
  write_file(dir / CodexHomeLayout::kAuthJson, "{\"tokens\":{}}");
  fs::create_directories(dir / "folder");
  auto absent = read_personal_auth_file(dir / "missing");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  auto present = read_personal_auth_file(dir / CodexHomeLayout::kAuthJson);
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present->value(), "{\"tokens\":{}}");
  auto unreadable = read_personal_auth_file(dir / "folder");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "无法读取个人认证暂存，请检查文件权限");
}

constexpr std::string_view kLogin = R"({"tokens":{"id_token":"a.b.c"},"OPENAI_API_KEY":null})";
constexpr std::string_view kNewerLogin = R"({"tokens":{"id_token":"x.y.z"}})";
constexpr std::string_view kApiKey = R"({"ZAVAZU_API_KEY":"sk-own"})";
// The access a login file is given, and is expected to have.
enum class Access { Private, Shared };
constexpr Access kPrivate = Access::Private;
constexpr Access kShared = Access::Shared;

::testing::AssertionResult has_access(const fs::path& path, Access access) {
  if (access == Access::Private) return wrenlow_test::has_private_access(path);
  static const std::string shared = wrenlow_test::shared_access_text();
  const std::string found = wrenlow_test::access_text(path);
  if (found == shared) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " has access " << found << ", not the shared " << shared;
}

// A Codex home with helpers to lay out login files and to run plans the way the switch does.
class Staging : public ::testing::Test {
 public:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path at(std::string_view location) const { return home() / location; }
  void put(std::string_view location, std::string_view bytes, Access access = kPrivate) const {
    write_file(at(location), bytes);
    EXPECT_TRUE(access == kPrivate ? wrenlow_test::give_private_access(at(location))
                                   : wrenlow_test::give_shared_access(at(location)));
  }
  std::optional<std::string> get(std::string_view location) const { return read_file(at(location)); }
  bool exists(std::string_view location) const { return wrenlow_test::name_exists(at(location)); }

  records::Transition plan(bool towards_gateway) const {
    auto staged = stage_personal_auth(home(), towards_gateway);
    EXPECT_TRUE(staged.ok()) << staged.error();
    EXPECT_TRUE(staged.ok() && staged->has_value()) << "no plan";
    return staged.ok() && staged->has_value() ? **staged : records::Transition{};
  }
  // Every move forward, then the after record, stopping at the first failure.
  Status<> apply(const records::Transition& p) const {
    for (const records::Move& move : p.moves) WRENLOW_TRY_STATUS(move_personal_auth(home(), move, false));
    return save_managed_auth_state(home(), p.after);
  }
  // A login parked by a switch to the gateway; auth.json is gone afterwards.
  void park(std::string_view login, Access access) const {
    put(CodexHomeLayout::kAuthJson, login, access);
    auto status = apply(plan(true));
    ASSERT_TRUE(status.ok()) << status.error();
  }
  std::vector<std::string> preserved_names() const {
    return testing::names_starting_with(at(CodexHomeLayout::kManagedAuth), "preserved-");
  }

  TempFolder dir_;
};

TEST_F(Staging, NoPlanWhenNothingHasToMove) {
  struct Case {
    const char* name;
    std::optional<std::string> auth;
    bool towards_gateway;
  };
  const Case cases[] = {
      {"gateway: auth.json absent", std::nullopt, true},
      {"gateway: only an API key", std::string(kApiKey), true},
      {"gateway: not JSON", std::string("{tokens"), true},
      {"gateway: tokens is a string", std::string(R"({"tokens":"x"})"), true},
      {"gateway: a JSON array", std::string("[{\"tokens\":{}}]"), true},
      {"own account: nothing parked", std::string(kLogin), false},
      {"own account: nothing at all", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::create_directories(home());
    if (c.auth) put(CodexHomeLayout::kAuthJson, *c.auth);
    auto staged = stage_personal_auth(home(), c.towards_gateway);
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_FALSE(staged->has_value());
    EXPECT_EQ(get(CodexHomeLayout::kAuthJson), c.auth);
    EXPECT_FALSE(fs::exists(home() / CodexHomeLayout::kBackups)) << "staging created its folder without a plan";
  }
}

TEST_F(Staging, ParkingALoginKeepsItsDigestAndAccessList) {
  put(CodexHomeLayout::kAuthJson, kLogin, kShared);
  const std::string shared_descriptor = [&] {
    auto d = io::read_file_dacl(at(CodexHomeLayout::kAuthJson));
    return std::string(d->begin(), d->end());
  }();
  const records::Transition p = plan(true);
  ASSERT_EQ(p.moves.size(), 1u);
  EXPECT_EQ(p.moves[0].from, "auth.json");
  EXPECT_EQ(p.moves[0].to, CodexHomeLayout::kPersonalAuth);
  EXPECT_TRUE(p.moves[0].private_destination);
  EXPECT_EQ(p.moves[0].auth.hash, sha256_hex(kLogin));
  EXPECT_EQ(std::string(p.moves[0].auth.permissions.descriptor.begin(), p.moves[0].auth.permissions.descriptor.end()),
            shared_descriptor);
  EXPECT_FALSE(p.before.has_value());
  EXPECT_EQ(p.after, p.moves[0].auth);
  EXPECT_TRUE(wrenlow_test::has_private_access(at(CodexHomeLayout::kManagedAuth)));

  ASSERT_TRUE(apply(p).ok());
  EXPECT_FALSE(exists(CodexHomeLayout::kAuthJson));
  EXPECT_EQ(get(CodexHomeLayout::kPersonalAuth), std::string(kLogin));
  EXPECT_TRUE(has_access(at(CodexHomeLayout::kPersonalAuth), kPrivate));
  auto state = read_managed_auth_state(home());
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(*state, p.after);
  auto staged_bytes = read_staged_personal_auth(home());
  ASSERT_TRUE(staged_bytes.ok());
  EXPECT_EQ(*staged_bytes, std::string(kLogin));
  EXPECT_FALSE(*auth_has_chatgpt_login(home()));

  // Towards the gateway again with nothing new in auth.json: nothing to do.
  auto again = stage_personal_auth(home(), true);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
}

TEST_F(Staging, NewLoginWhileAnotherIsParkedBlocksTheGateway) {
  park(kLogin, kShared);
  put(CodexHomeLayout::kAuthJson, kNewerLogin);
  auto staged = stage_personal_auth(home(), true);
  ASSERT_FALSE(staged.ok());
  EXPECT_EQ(staged.error(), "检测到新的 ChatGPT 登录，请先切换到个人账号，再使用 Wrenlow");
}

TEST_F(Staging, BackToTheOwnAccount) {
  struct Case {
    const char* name;
    std::optional<std::string> auth_before;  // what auth.json holds when switching back
    std::string auth_after;                  // auth.json once the plan ran
    std::optional<std::string> preserved;    // what was set aside, if anything
  };
  const Case cases[] = {
      {"auth.json absent", std::nullopt, std::string(kLogin), std::nullopt},
      {"an API key in auth.json", std::string(kApiKey), std::string(kLogin), std::string(kApiKey)},
      {"a newer login in auth.json", std::string(kNewerLogin), std::string(kNewerLogin), std::string(kLogin)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    park(kLogin, kShared);
    if (c.auth_before) put(CodexHomeLayout::kAuthJson, *c.auth_before);
    const records::Transition p = plan(false);
    EXPECT_TRUE(p.before.has_value());
    EXPECT_FALSE(p.after.has_value());
    ASSERT_TRUE(apply(p).ok());

    EXPECT_EQ(get(CodexHomeLayout::kAuthJson), c.auth_after);
    if (c.auth_after == kLogin) {
      EXPECT_TRUE(has_access(at(CodexHomeLayout::kAuthJson), kShared)) << "the parked access list is back";
    }
    EXPECT_FALSE(exists(CodexHomeLayout::kPersonalAuth));
    EXPECT_FALSE(exists(CodexHomeLayout::kStagingRecord));
    auto state = read_managed_auth_state(home());
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(state->has_value());

    const std::vector<std::string> names = preserved_names();
    const auto preserved_paths = collect_preserved_paths(p.moves, home());
    if (c.preserved) {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(read_file(at(CodexHomeLayout::kManagedAuth) / names[0]), c.preserved);
      EXPECT_TRUE(has_access(at(CodexHomeLayout::kManagedAuth) / names[0], kPrivate));
      ASSERT_EQ(preserved_paths.size(), 1u);
      EXPECT_EQ(preserved_paths[0], at(CodexHomeLayout::kManagedAuth) / names[0]);
      EXPECT_EQ(names[0].size(), std::string("preserved-").size() + 36 + std::string(".auth").size());
    } else {
      EXPECT_TRUE(names.empty());
      EXPECT_TRUE(preserved_paths.empty());
    }
  }
}

TEST_F(Staging, IncompleteOrDamagedStagingIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const Staging&)> damage;
    const char* error;
  };
  const Case cases[] = {
      {"record without the parked file", [](const Staging& s) { fs::remove(s.at(CodexHomeLayout::kPersonalAuth)); },
       "个人认证暂存不完整，请先恢复账号切换"},
      {"parked file without the record", [](const Staging& s) { fs::remove(s.at(CodexHomeLayout::kStagingRecord)); },
       "个人认证暂存不完整，请先恢复账号切换"},
      {"parked file of another digest", [](const Staging& s) { s.put(CodexHomeLayout::kPersonalAuth, kNewerLogin); },
       "个人认证暂存不完整，请先恢复账号切换"},
      {"record that does not read", [](const Staging& s) { s.put(CodexHomeLayout::kStagingRecord, "{\"hash\":1}"); },
       "个人认证暂存记录损坏"},
      {"backups-llm is a link",
       [](const Staging& s) {
         fs::rename(s.at(CodexHomeLayout::kBackups), s.dir_.path() / "moved");
         ASSERT_TRUE(wrenlow_test::make_symlink(s.dir_.path() / "moved", s.at(CodexHomeLayout::kBackups)));
       },
       "个人认证路径包含链接，已停止切换"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::remove_all(dir_.path() / "moved");
    park(kLogin, kShared);
    c.damage(*this);
    for (bool towards_gateway : {true, false}) {
      auto staged = stage_personal_auth(home(), towards_gateway);
      ASSERT_FALSE(staged.ok());
      EXPECT_EQ(staged.error(), c.error);
    }
    auto bytes = read_staged_personal_auth(home());
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), c.error);
  }
}

TEST_F(Staging, MoveRefusesFilesItDoesNotRecognise) {
  put(CodexHomeLayout::kAuthJson, kLogin);
  const records::Transition p = plan(true);
  const records::Move& move = p.moves[0];
  struct Case {
    const char* name;
    std::function<void(const Staging&)> setup;
    const char* error;
  };
  const Case cases[] = {
      {"source changed since the plan", [](const Staging& s) { s.put(CodexHomeLayout::kAuthJson, kNewerLogin); },
       "个人认证文件已变化，已保留文件并停止恢复"},
      {"both ends present", [](const Staging& s) { s.put(CodexHomeLayout::kPersonalAuth, kLogin); },
       "个人认证文件已变化，已保留文件并停止恢复"},
      {"both ends absent", [](const Staging& s) { fs::remove(s.at(CodexHomeLayout::kAuthJson)); },
       "个人认证文件已变化，已保留文件并停止恢复"},
      {"only the destination, of another digest",
       [](const Staging& s) {
         fs::remove(s.at(CodexHomeLayout::kAuthJson));
         s.put(CodexHomeLayout::kPersonalAuth, kNewerLogin);
       },
       "个人认证文件已变化，已保留文件并停止恢复"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(CodexHomeLayout::kAuthJson, kLogin);
    fs::remove(at(CodexHomeLayout::kPersonalAuth));
    c.setup(*this);
    const auto auth_before = get(CodexHomeLayout::kAuthJson);
    const auto personal_before = get(CodexHomeLayout::kPersonalAuth);
    auto moved = move_personal_auth(home(), move, false);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), c.error);
    EXPECT_EQ(get(CodexHomeLayout::kAuthJson), auth_before);
    EXPECT_EQ(get(CodexHomeLayout::kPersonalAuth), personal_before);
  }
}

TEST_F(Staging, MoveNeverReplacesAFileThatAppearsBeforeTheRename) {
  put(CodexHomeLayout::kAuthJson, kLogin);
  const records::Transition p = plan(true);
  ScopedFaultHook hook([&](std::string_view point) -> Status<> {
    if (point == "personal_auth.rename") put(CodexHomeLayout::kPersonalAuth, "written by someone else");
    return Ok{};
  });
  auto moved = move_personal_auth(home(), p.moves[0], false);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "无法移动个人认证，请确认客户端已退出");
  EXPECT_EQ(get(CodexHomeLayout::kPersonalAuth), "written by someone else");
  EXPECT_EQ(get(CodexHomeLayout::kAuthJson), std::string(kLogin));
}

TEST_F(Staging, MoveFoundAlreadyDoneStillSetsAccessAndVerifies) {
  park(kLogin, kShared);
  const records::Transition back = plan(false);
  ASSERT_EQ(back.moves.size(), 1u);
  // The rename happened, but the access list step did not (a crash in between).
  fs::rename(at(CodexHomeLayout::kPersonalAuth), at(CodexHomeLayout::kAuthJson));
  ASSERT_TRUE(wrenlow_test::give_private_access(at(CodexHomeLayout::kAuthJson)));
  ASSERT_TRUE(move_personal_auth(home(), back.moves[0], false).ok());
  EXPECT_TRUE(has_access(at(CodexHomeLayout::kAuthJson), kShared));
  EXPECT_EQ(get(CodexHomeLayout::kAuthJson), std::string(kLogin));
}

TEST_F(Staging, MoveVerifiesTheDestinationAfterwards) {
  put(CodexHomeLayout::kAuthJson, kLogin);
  const records::Transition p = plan(true);
  ScopedFaultHook hook([&](std::string_view point) -> Status<> {
    if (point == "personal_auth.access_list") put(CodexHomeLayout::kPersonalAuth, "changed under our feet");
    return Ok{};
  });
  auto moved = move_personal_auth(home(), p.moves[0], false);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "个人认证移动后校验失败");
}

// The two-move plan back to the own account (set aside an API-key auth.json, then give the parked
// login back), interrupted after each number of moves and undone.
TEST_F(Staging, RestoreUndoesAPartlyAppliedPlan) {
  for (std::size_t ran = 0; ran <= 2; ++ran) {
    SCOPED_TRACE(std::to_string(ran) + " moves ran");
    fs::remove_all(home());
    park(kLogin, kShared);
    put(CodexHomeLayout::kAuthJson, kApiKey, kShared);
    const auto record_before = get(CodexHomeLayout::kStagingRecord);
    const records::Transition p = plan(false);
    ASSERT_EQ(p.moves.size(), 2u);
    for (std::size_t i = 0; i < ran; ++i) ASSERT_TRUE(move_personal_auth(home(), p.moves[i], false).ok());

    for (int attempt = 0; attempt < 2; ++attempt) {  // undoing is repeatable
      auto restored = restore_personal_auth(home(), p);
      ASSERT_TRUE(restored.ok()) << restored.error();
      EXPECT_EQ(get(CodexHomeLayout::kAuthJson), std::string(kApiKey));
      EXPECT_TRUE(has_access(at(CodexHomeLayout::kAuthJson), kShared));
      EXPECT_EQ(get(CodexHomeLayout::kPersonalAuth), std::string(kLogin));
      // Taken back from auth.json, the parked file is private again, as it was before the plan.
      EXPECT_TRUE(has_access(at(CodexHomeLayout::kPersonalAuth), kPrivate));
      EXPECT_TRUE(preserved_names().empty());
      EXPECT_EQ(get(CodexHomeLayout::kStagingRecord), record_before);
    }
  }
}

TEST_F(Staging, RestoreUndoesParkingAndRemovesTheRecord) {
  put(CodexHomeLayout::kAuthJson, kLogin, kShared);
  const records::Transition p = plan(true);
  ASSERT_TRUE(apply(p).ok());
  ASSERT_TRUE(restore_personal_auth(home(), p).ok());
  EXPECT_EQ(get(CodexHomeLayout::kAuthJson), std::string(kLogin));
  EXPECT_TRUE(has_access(at(CodexHomeLayout::kAuthJson), kShared));
  EXPECT_FALSE(exists(CodexHomeLayout::kPersonalAuth));
  EXPECT_FALSE(exists(CodexHomeLayout::kStagingRecord));
}

// An earlier restore was stopped right after it had renamed the login back, before it gave the
// file its access list: the next restore finds the file in place and still gives it the list.
TEST_F(Staging, RestoreFinishesTheAccessListOfAFileMovedBackEarlier) {
  put(CodexHomeLayout::kAuthJson, kLogin, kShared);
  const records::Transition p = plan(true);
  ASSERT_TRUE(apply(p).ok());
  fs::rename(at(CodexHomeLayout::kPersonalAuth), at(CodexHomeLayout::kAuthJson));
  ASSERT_TRUE(has_access(at(CodexHomeLayout::kAuthJson), kPrivate));
  ASSERT_TRUE(restore_personal_auth(home(), p).ok());
  EXPECT_EQ(get(CodexHomeLayout::kAuthJson), std::string(kLogin));
  EXPECT_TRUE(has_access(at(CodexHomeLayout::kAuthJson), kShared));
  EXPECT_FALSE(exists(CodexHomeLayout::kStagingRecord));
}

TEST_F(Staging, RestoreStopsAtFilesThatChanged) {
  struct Case {
    const char* name;
    std::function<void(const Staging&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"a foreign file at a destination",
       [](const Staging& s) {
         fs::remove(s.at(CodexHomeLayout::kAuthJson));
         s.put(CodexHomeLayout::kAuthJson, "foreign");
       },
       "个人认证恢复目标发生变化，已保留恢复记录"},
      {"the source of a move that did not run changed",
       [](const Staging& s) { s.put(CodexHomeLayout::kPersonalAuth, "changed"); },
       "个人认证文件发生变化，已保留恢复记录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    park(kLogin, kShared);
    put(CodexHomeLayout::kAuthJson, kApiKey);
    const records::Transition p = plan(false);
    ASSERT_TRUE(move_personal_auth(home(), p.moves[0], false).ok());  // the API key is set aside
    const std::string preserved = preserved_names().at(0);
    c.change(*this);
    const auto record_before = get(CodexHomeLayout::kStagingRecord);
    auto restored = restore_personal_auth(home(), p);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), c.error);
    // Nothing was given back over the changed file, and the record was not rewritten.
    EXPECT_EQ(read_file(at(CodexHomeLayout::kManagedAuth) / preserved), std::string(kApiKey));
    EXPECT_EQ(get(CodexHomeLayout::kStagingRecord), record_before);
  }
}

TEST_F(Staging, SavingAndRemovingTheRecord) {
  fs::create_directories(at(CodexHomeLayout::kManagedAuth));
  ASSERT_TRUE(save_managed_auth_state(home(), std::nullopt).ok()) << "removing an absent record";
  const records::SavedAuth saved{std::string(64, 'a'), records::Permissions{{1, 2, 255}}};
  ASSERT_TRUE(save_managed_auth_state(home(), saved).ok());
  EXPECT_EQ(
      get(CodexHomeLayout::kStagingRecord),
      R"({"hash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","permissions":{"descriptor":[1,2,255]}})");
  EXPECT_TRUE(has_access(at(CodexHomeLayout::kStagingRecord), kPrivate));
  ASSERT_TRUE(save_managed_auth_state(home(), std::nullopt).ok());
  EXPECT_FALSE(exists(CodexHomeLayout::kStagingRecord));

  fs::create_directories(at(CodexHomeLayout::kStagingRecord) / "x");
  auto blocked = save_managed_auth_state(home(), std::nullopt);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "无法更新认证暂存状态");
  auto unwritable = save_managed_auth_state(home(), saved);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error(), "无法保存认证暂存状态");
}

}  // namespace
}  // namespace wrenlow::codex_home
