// The MSIX migration's two steps: the login gates (read twice around the Codex tool check), the
// configuration gate, and the order of the effects, over a private credential store, a real
// portable copy of a test-built release, the fake of Windows' package registration and doubles of
// the operations of other subsystems that record what they were asked, and once through the
// install flow's own close, check and language preferences over the package library itself; the
// shortcuts through the PowerShell double.
#include "app/use_cases/msix_migration.h"

#include <gtest/gtest.h>

#include "chatgpt/install_flow.h"
#include "chatgpt/managed_install.h"
#include "chatgpt_fixture.h"
#include "codex_home/config/credential_store.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "fakes/releases/chatgpt_release.h"
#include "migration_login.h"
#include "shortcut_double.h"

namespace wrenlow::chatgpt {
namespace {

namespace fs = std::filesystem;
using testing::ContextFixture;
using testing::write_file;

constexpr const char* kToken = testing::kMigrationToken;
constexpr std::string_view kLoginChanged = "登录账号已变化，请重新检查 ChatGPT 配置";

class MsixMigration : public ::testing::Test, public ContextFixture {
 public:
  MsixMigration() : services{store} {
    shortcut_double.add_to(variables);
    // A real portable copy, as the package leaves it, with its Codex tool, found and checked by
    // the library itself.
    auto copy = install_portable_copy(wrenlow_test::default_release().file, root());
    EXPECT_TRUE(copy.ok() && copy.value().success);
    write_file(root() / "resources" / "codex.exe", "tool");
    remember(kToken);
    input.device_token = kToken;
    checks.codex_config_ready = [this](const records::WriteRealCodexConfigInput& given, bool own) {
      note_shortcuts();
      steps.push_back(std::string("config ready?") + (own ? " own" : " gateway"));
      EXPECT_EQ(given.device_token, input.device_token);
      return config_ready;
    };
    checks.check_codex_cli = [this](const fs::path& cli) -> Status<> {
      note_shortcuts();
      steps.push_back("check " + cli.filename().string());
      if (during_check) during_check();
      return cli_check;
    };
    services.operations.close_chatgpt_for_install = [this](const ChatGptContext&) -> Status<> {
      note_shortcuts();
      steps.push_back("close");
      return Ok{};
    };
    services.operations.verify_and_localize_install =
        [this](const ChatGptContext&, const packages::InstalledWindowsCodex& install) -> Status<> {
      note_shortcuts();
      steps.push_back("verify " + install.source);
      return Ok{};
    };
    msix_route->log = &steps;
    msix_route->before_note = [this] { note_shortcuts(); };
    msix_route->last_removal = {err(packages::PackageError::install("no answer")), false};
  }

  void remember(const std::string& token) { testing::remember_login(store, token); }
  void forget() { ASSERT_TRUE(codex_home::remove_persisted_session(store)); }

  std::string start() {
    auto checked = app::use_cases::check_msix_migration_start(context, services, checks, input);
    note_shortcuts();
    return checked ? "ok" : checked.error();
  }
  std::string finish(const std::string& name = "DideRI.Vivid_26.1.0.0_x64__abc") {
    auto done = app::use_cases::finish_msix_migration(context, services, checks, input, false, name);
    note_shortcuts();
    return done ? "ok" : done.error();
  }
  // The shortcut repairs the PowerShell double saw since the last step, in their place among the
  // steps.
  void note_shortcuts() { shortcut_double.note_repairs(steps, root()); }

  wrenlow::testing::SuffixedCredentialStore store;
  MigrationServices services;
  app::use_cases::MigrationChecks checks;
  records::WriteRealCodexConfigInput input;
  std::vector<std::string> steps;
  Result<bool> config_ready = true;
  Status<> cli_check = Ok{};
  std::function<void()> during_check;
  testing::ShortcutDouble shortcut_double{folder.path()};
};

TEST_F(MsixMigration, TheLoginGateComparesTheDeviceTokenExactlyAndReadsItAgainAfterTheToolCheck) {
  struct Case {
    const char* what;
    std::optional<std::string> remembered;  // none: no remembered login
    std::function<void(MsixMigration&)> during_check;
    std::string expected;
  };
  const std::string token = kToken;
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"the same login", token, {}, "ok"},
      {"no login", std::nullopt, {}, "请先登录 Wrenlow"},
      {"other letter case", upper, {}, std::string(kLoginChanged)},
      {"surrounding spaces", " " + token + " ", {}, std::string(kLoginChanged)},
      {"logged out during the check", token, [](MsixMigration& t) { t.forget(); }, std::string(kLoginChanged)},
      {"another login during the check", token, [](MsixMigration& t) { t.remember("wl-other"); },
       std::string(kLoginChanged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    if (c.remembered) remember(*c.remembered);
    during_check = c.during_check ? std::function<void()>([&] { c.during_check(*this); }) : nullptr;
    EXPECT_EQ(start(), c.expected);
  }
}

TEST_F(MsixMigration, TheToolMustBeThereAndPassItsCheck) {
  cli_check = err(std::string("Codex CLI 无法启动，请修复 ChatGPT 后再试。"));
  EXPECT_EQ(start(), "Codex CLI 无法启动，请修复 ChatGPT 后再试。");
  fs::remove(root() / "resources" / "codex.exe");
  EXPECT_EQ(start(), "便携版 Codex CLI 尚未准备好");
}

// The program's own tool check is the WeChat connection's; the user sees its sentence alone, not
// the connection's coded failure.
TEST_F(MsixMigration, TheProgramsOwnToolCheckAnswersTheSentenceAlone) {
  // The portable copy's tool is a file that is no program.
  checks.check_codex_cli = app::use_cases::program_migration_checks().check_codex_cli;
  EXPECT_EQ(start(), "Codex CLI 无法启动，请修复 ChatGPT 后再试。");
}

TEST_F(MsixMigration, TheStepsRunInTheirOrderAndARepeatRunsThemAllAgain) {
  msix_route->removals = {{packages::MsixRemoveReport{true, "MSIX removal completed", {}, {}}, true}};
  EXPECT_EQ(finish(), "ok");
  const std::vector<std::string> once = {"config ready? gateway", "close", "verify portable", "shortcuts",
                                         "remove DideRI.Vivid_26.1.0.0_x64__abc"};
  EXPECT_EQ(steps, once);
  auto record = read_managed_install_record(context);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "portable");
  EXPECT_EQ(record->path, path_to_utf8(root()));
  // Again after success, with a package that is gone by now: both removal attempts, no error.
  steps.clear();
  msix_route->removals = {{packages::MsixRemoveReport{false, "not registered", {}, {}}, true}};
  EXPECT_EQ(finish(), "ok");
  std::vector<std::string> twice = once;
  twice.push_back("remove DideRI.Vivid_26.1.0.0_x64__abc");
  EXPECT_EQ(steps, twice);
}

// The program's own close and check steps, seen through the package operations they drive: the
// app is ended before its resources are checked, and a copy that fails the check is neither
// linked nor recorded.
TEST_F(MsixMigration, TheProgramsOwnCloseAndCheckRunBeforeTheShortcutsAndTheRecord) {
  const MigrationOperations own = default_migration_operations();
  services.operations.close_chatgpt_for_install = own.close_chatgpt_for_install;
  services.operations.verify_and_localize_install = own.verify_and_localize_install;
  app_windows->shut_down = packages::PackageStatus{};
  app_windows->during_call = [this](const wrenlow_test::FakeAppWindows::Call& call) {
    if (call.what == "shut down") steps.push_back(fs::path(call.path) == root() ? "end app" : "end app elsewhere");
  };
  // The check leaves a copy that passes as it is, and the language preferences follow it, for a
  // copy that passed: their file is the sign of both.
  const fs::path local_state = shortcut_double.local_state();
  bool localized = false;
  msix_route->before_note = [&] {
    if (!localized && fs::exists(local_state)) {
      localized = true;
      steps.push_back("check resources, localize portable");
    }
    note_shortcuts();
  };
  msix_route->removals = {{packages::MsixRemoveReport{true, "MSIX removal completed", {}, {}}, true}};
  const std::string asar = testing::read_file(root() / "resources" / "app.asar");
  EXPECT_EQ(finish(), "ok");
  EXPECT_EQ(steps, (std::vector<std::string>{"config ready? gateway", "end app", "close-msix",
                                             "check resources, localize portable", "shortcuts",
                                             "remove DideRI.Vivid_26.1.0.0_x64__abc"}));
  EXPECT_EQ(testing::read_file(root() / "resources" / "app.asar"), asar);
  EXPECT_EQ(testing::read_file(local_state), R"({"intl":{"app_locale":"zh-CN"}})");
  ASSERT_TRUE(read_managed_install_record(context));

  // The app's archive damaged, without a backup to restore it from.
  ASSERT_TRUE(fs::remove(record_file()));
  ASSERT_TRUE(fs::remove(local_state));
  localized = false;
  steps.clear();
  write_file(root() / "resources" / "app.asar", "archive");
  const std::string failed = finish();
  EXPECT_EQ(failed.rfind("ChatGPT 资源校验失败: ", 0), 0u) << failed;
  EXPECT_EQ(steps, (std::vector<std::string>{"config ready? gateway", "end app", "close-msix"}));
  EXPECT_FALSE(fs::exists(local_state));
  EXPECT_FALSE(read_managed_install_record(context));
}

TEST_F(MsixMigration, EachRefusalStopsBeforeTheNextStep) {
  config_ready = false;
  EXPECT_EQ(finish(), "当前账号的 ChatGPT 配置尚未完成");
  config_ready = err(std::string("无法读取 Codex 配置"));
  EXPECT_EQ(finish(), "无法读取 Codex 配置");
  config_ready = true;
  shortcut_double.fail("no shell");
  EXPECT_EQ(finish(), "创建 ChatGPT 快捷方式失败: install error: powershell failed: no shell");
  EXPECT_FALSE(read_managed_install_record(context)) << "the record follows the shortcuts";
  fs::remove_all(root());
  steps.clear();
  EXPECT_EQ(finish(), "汉化便携版尚未准备好");
  EXPECT_EQ(steps, std::vector<std::string>{"config ready? gateway"});
}

TEST_F(MsixMigration, TheShortcutStepNeitherClosesTheAppNorWritesTheRecord) {
  auto made = app::use_cases::create_msix_migration_shortcuts(context, checks, input, true);
  note_shortcuts();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(steps, (std::vector<std::string>{"config ready? own", "shortcuts"}));
  EXPECT_FALSE(read_managed_install_record(context));
  // The app's archive damaged: its check fails.
  write_file(root() / "resources" / "app.asar", "archive");
  EXPECT_EQ(app::use_cases::create_msix_migration_shortcuts(context, checks, input, false).error(),
            "ChatGPT 安装文件尚未准备好");
}

}  // namespace
}  // namespace wrenlow::chatgpt
