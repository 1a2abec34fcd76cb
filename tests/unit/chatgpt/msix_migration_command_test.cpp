// The two MSIX migration commands through the command table: each refuses before it does anything
// unless the remembered login is the one the page passed (finalizing reads it again after the Codex
// tool check) and the account's Codex configuration is complete, and then runs its own steps, over the
// harness's credential store, a real portable copy, the fake of Windows' package registration and
// doubles of the other subsystems' checks that record what they were asked.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "chatgpt/install_flow.h"
#include "chatgpt/managed_install.h"
#include "chatgpt_fixture.h"
#include "codex_home/config/credential_store.h"
#include "fakes/releases/chatgpt_release.h"
#include "migration_login.h"
#include "shortcut_double.h"
#include "unit/app/command_harness.h"

namespace wrenlow::chatgpt {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr const char* kToken = testing::kMigrationToken;
constexpr const char* kPackage = "DideRI.Vivid_26.1.0.0_x64__abc";

class MigrationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    WRENLOW_REQUIRE_RELEASE_TOOLS();
    ChatGptContext& c = h.services.chatgpt;
    const fs::path local = h.chatgpt_folder.path();
    root = local / "Programs" / "Wrenlow" / "ChatGPT";
    // A real portable copy, as the package leaves it, with its Codex tool.
    auto copy = install_portable_copy(wrenlow_test::default_release().file, root);
    ASSERT_TRUE(copy.ok()) << packages::display_package_error(copy.error());
    ASSERT_TRUE(copy.value().success) << copy.value().message;
    write_file(root / "resources" / "codex.exe", "tool");
    msix->log = &steps;
    msix->before_note = [this] { shortcut_double->note_repairs(steps, root); };
    c.msix = msix;
    shortcut_double = std::make_unique<testing::ShortcutDouble>(local);
    c.environment = shortcut_double->over(c.environment);
    app::use_cases::MigrationChecks& checks = h.services.migration_checks;
    checks.codex_config_ready = [this](const records::WriteRealCodexConfigInput& given, bool own) -> Result<bool> {
      shortcut_double->note_repairs(steps, root);
      steps.push_back(std::string("config ready?") + (own ? " own" : " gateway") + " " + given.device_token);
      return config_ready;
    };
    checks.check_codex_cli = [this](const fs::path& cli) -> Status<> {
      shortcut_double->note_repairs(steps, root);
      steps.push_back("check " + path_to_utf8(cli.filename()));
      if (during_check) during_check();
      return Ok{};
    };
    MigrationOperations& m = h.services.migration;
    m.close_chatgpt_for_install = [this](const ChatGptContext&) -> Status<> {
      shortcut_double->note_repairs(steps, root);
      steps.push_back("close");
      return Ok{};
    };
    m.verify_and_localize_install = [this](const ChatGptContext&, const packages::InstalledWindowsCodex& install) {
      shortcut_double->note_repairs(steps, root);
      steps.push_back("verify " + install.source);
      return Status<>(Ok{});
    };
  }

  static nlohmann::json input() {
    return {{"gateway_base_url", "https://gateway.example"},
            {"model", "gpt-5"},
            {"provider", "wrenlow"},
            {"device_token", kToken},
            {"allow_real_write", false}};
  }

  app::testing::Harness h;
  std::shared_ptr<wrenlow_test::FakeMsixRoute> msix = std::make_shared<wrenlow_test::FakeMsixRoute>();
  fs::path root;
  std::unique_ptr<testing::ShortcutDouble> shortcut_double;
  std::vector<std::string> steps;
  bool config_ready = true;
  std::function<void()> during_check;  // the login changes while the Codex tool is checked
};

TEST_F(MigrationCommands, EachCommandChecksTheLoginAndTheConfigurationBeforeItsOwnSteps) {
  const std::string token = kToken;
  const std::string gateway = std::string("config ready? gateway ") + kToken;
  const std::string own = std::string("config ready? own ") + kToken;
  struct Case {
    const char* what;
    const char* command;
    nlohmann::json args;
    std::optional<std::string> remembered;  // none: nobody logged in
    std::string answer;                     // JSON
    std::vector<std::string> steps;
    bool config_ready = true;
    std::optional<std::string> remembered_after_check = std::nullopt;  // "": forgotten
  };
  const nlohmann::json shortcuts = {{"input", input()}};
  const nlohmann::json finalize = {{"expectedFullName", kPackage}, {"input", input()}};
  nlohmann::json shortcuts_own = shortcuts;
  shortcuts_own["ownAccount"] = true;
  nlohmann::json finalize_own = finalize;
  finalize_own["ownAccount"] = true;
  const std::string not_logged_in = nlohmann::json("请先登录 Wrenlow").dump();
  const std::string changed = nlohmann::json("登录账号已变化，请重新检查 ChatGPT 配置").dump();
  const std::string not_ready = nlohmann::json("当前账号的 ChatGPT 配置尚未完成").dump();
  const auto finalized = [](const std::string& ready) {
    return std::vector<std::string>{"check codex.exe", ready,       "close",
                                    "verify portable", "shortcuts", std::string("remove ") + kPackage};
  };
  const char* prepare = "prepare_msix_migration_shortcuts";
  const char* fin = "finalize_msix_migration";
  const std::vector<Case> cases = {
      {"shortcuts, nobody logged in", prepare, shortcuts, std::nullopt, not_logged_in, {}},
      {"shortcuts, another login", prepare, shortcuts, token + "X", changed, {}},
      {"shortcuts", prepare, shortcuts, token, "null", {gateway, "shortcuts"}},
      {"shortcuts, own account", prepare, shortcuts_own, token, "null", {own, "shortcuts"}},
      {"shortcuts, configuration incomplete", prepare, shortcuts, token, not_ready, {gateway}, false},
      {"finalize, nobody logged in", fin, finalize, std::nullopt, not_logged_in, {}},
      {"finalize, another login", fin, finalize, " " + token, changed, {}},
      {"finalize", fin, finalize, token, "null", finalized(gateway)},
      {"finalize, own account", fin, finalize_own, token, "null", finalized(own)},
      {"finalize, configuration incomplete", fin, finalize, token, not_ready, {"check codex.exe", gateway}, false},
      {"finalize, logged out during the tool check", fin, finalize, token, changed, {"check codex.exe"}, true, ""},
      {"finalize, another login during the tool check",
       fin,
       finalize,
       token,
       changed,
       {"check codex.exe"},
       true,
       token + "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(codex_home::remove_persisted_session(h.store));
    if (c.remembered) testing::remember_login(h.store, *c.remembered);
    steps.clear();
    config_ready = c.config_ready;
    during_check = nullptr;
    if (c.remembered_after_check) {
      during_check = [this, after = *c.remembered_after_check] {
        ASSERT_TRUE(codex_home::remove_persisted_session(h.store));
        if (!after.empty()) testing::remember_login(h.store, after);
      };
    }
    app::testing::Answer a = h.call(c.command, c.args.dump());
    shortcut_double->note_repairs(steps, root);
    ASSERT_TRUE(a.handled);
    EXPECT_EQ(a.json, c.answer);
    EXPECT_EQ(steps, c.steps);
  }
  // Finalizing made the portable copy the managed install.
  auto record = read_managed_install_record(h.services.chatgpt);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "portable");
  EXPECT_EQ(record->path, path_to_utf8(root));
}

}  // namespace
}  // namespace wrenlow::chatgpt
