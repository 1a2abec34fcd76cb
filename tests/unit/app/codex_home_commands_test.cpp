// The Codex configuration and credential commands through the command table, on a Codex home of
// the test process's own and the session's real Secret Service.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "chatgpt/app_launch.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/credential_store.h"
#include "command_harness.h"
#include "fakes/app_windows/fake_app_windows.h"
#include "fakes/chatgpt_app/fake_app_tree.h"
#include "json/record.h"
#include "packages/windows_process.h"
#include "platform/environment.h"
#include "records/login_session.h"
#include "support/temp_folder.h"

namespace wrenlow::app {
namespace {

namespace fs = std::filesystem;
using codex_home::CodexHomeLayout;
using testing::Answer;
using testing::Harness;
using testing::quoted;

// For every test of this binary, before any thread starts: the user profile (and with it the
// real Codex home the commands use) is an empty folder of this process, so that parallel test
// processes never meet. (Each harness brings credential entries of its own.)
class PrivateHome final : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<wrenlow::testing::TempFolder>();
    ASSERT_TRUE(platform::set_environment_variable("USERPROFILE", path_to_utf8(folder_->path())).ok());
  }
  void TearDown() override { folder_.reset(); }
  static fs::path codex_home() {
    return path_from_utf8(platform::environment_variable("USERPROFILE").value_or("")) / ".codex";
  }

 private:
  std::unique_ptr<wrenlow::testing::TempFolder> folder_;
};
::testing::Environment* const private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

using wrenlow::testing::read_text;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  wrenlow::testing::write_text(path, bytes);
}

constexpr const char* kToken = "wl-dev-key-0123456789abcdef";

std::string input_json(bool allow_real_write, const std::string& base_url = "https://127.0.0.1:18443/v1") {
  return R"({"input":{"gateway_base_url":")" + base_url +
         R"(","model":"gpt-6-moss","provider":"Wrenlow","device_token":")" + kToken + R"(","allow_real_write":)" +
         (allow_real_write ? "true" : "false") + "}}";
}

std::string session_json(const std::string& device_token) {
  return R"({"session":{"userId":"user-1","deviceId":"device-1","deviceToken":")" + device_token +
         R"(","displayToken":"wl-d…def"},"lastUsedAt":1700000000000})";
}

class CodexHomeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::environment_variable("DBUS_SESSION_BUS_ADDRESS").has_value())
        << "run the tests through scripts/with-test-services";
    std::error_code ec;
    fs::remove_all(PrivateHome::codex_home(), ec);
    ASSERT_EQ(h.call("clear_persisted_session", "{}").json, "null");
  }
  void set_close_chatgpt(std::function<Status<>()> close) {
    h.services.stops.close_chatgpt_for_config_write = std::move(close);
  }
  void set_stop_weixin(std::function<Status<>()> stop) { h.services.stops.stop_weixin_for_logout = std::move(stop); }

  Harness h;
};

// The user's own account: a ChatGPT login and a configuration of their own.
const std::string kOwnConfig = "model = \"gpt-own\"\nmodel_provider = \"zavazu\"\n";
const std::string kOwnLogin =
    "{\n  \"tokens\": {\n    \"id_token\": \"e30.eyJlbWFpbCI6Im1lQGV4YW1wbGUuY29tIn0.c2ln\",\n"
    "    \"access_token\": \"at\",\n    \"refresh_token\": \"rt\"\n  }\n}\n";
const std::string kOwnStatus = R"({"mode":"own","ownLogin":true,"ownAccountName":"me@example.com"})";

TEST_F(CodexHomeCommands, RefusalsOfTheConfigurationWriteTouchNothing) {
  const fs::path home = PrivateHome::codex_home();
  write_file(home / CodexHomeLayout::kConfigToml, kOwnConfig);
  int closed = 0;
  set_close_chatgpt([&] {
    ++closed;
    return Status<>(Ok{});
  });
  struct Case {
    const char* what;
    std::string remembered;  // the remembered login's device token; empty: none
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // The approval is asked for before anything else, even for an input that would not pass.
      {"no approval", kToken, input_json(false, "ftp://x"), quoted("Real Codex home write requires explicit approval")},
      {"input check", kToken, input_json(true, "http://example.com/v1"), quoted("Gateway must use HTTPS")},
      {"no remembered login", "", input_json(true), quoted("请先登录 Wrenlow")},
      {"another login", std::string(" ") + kToken, input_json(true), quoted("登录账号已变化，请重新检查 ChatGPT 配置")},
  };
  for (const Case& c : cases) {
    if (c.remembered.empty()) {
      ASSERT_EQ(h.call("clear_persisted_session", "{}").json, "null");
    } else {
      ASSERT_EQ(h.call("save_persisted_session", "{\"stored\":" + session_json(c.remembered) + "}").json, "null");
    }
    Answer a = h.call("write_real_codex_config", c.args);
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.json, c.answer) << c.what;
    EXPECT_EQ(h.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u) << c.what;
  }
  EXPECT_EQ(closed, 0) << "no program is closed before the checks pass";
  EXPECT_EQ(read_text(home / CodexHomeLayout::kConfigToml), kOwnConfig);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(home), fs::directory_iterator()),
            std::vector<fs::path>{home / CodexHomeLayout::kConfigToml});
  // The check answers without any remembered login.
  EXPECT_EQ(h.call("is_real_codex_configured", input_json(false)).json, "false");
}

TEST_F(CodexHomeCommands, ToTheGatewayAndBackThroughTheTable) {
  const fs::path home = PrivateHome::codex_home();
  EXPECT_EQ(h.call("codex_account_status", "{}").json, R"({"mode":"none","ownLogin":false,"ownAccountName":null})");
  write_file(home / CodexHomeLayout::kConfigToml, kOwnConfig);
  write_file(home / CodexHomeLayout::kAuthJson, kOwnLogin);
  EXPECT_EQ(h.call("codex_account_status", "{}").json, kOwnStatus);
  ASSERT_EQ(h.call("save_persisted_session", "{\"stored\":" + session_json(kToken) + "}").json, "null");

  // The ChatGPT app is closed while the slot is held and before the home is written.
  int closed = 0;
  std::string config_before = kOwnConfig;
  set_close_chatgpt([&] {
    ++closed;
    EXPECT_EQ(h.tasks.ACTIVE_CHATGPT_TASKS.load(), 1u);
    EXPECT_EQ(read_text(home / CodexHomeLayout::kConfigToml), config_before);
    return Status<>(Ok{});
  });
  Answer written = h.call("write_real_codex_config", input_json(true));
  ASSERT_TRUE(written.ok) << written.json;
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(h.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u);
  auto paths = json::from_json<records::CodexConfigPaths>(written.json);
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_EQ(paths.value().configPath, path_to_utf8(home / CodexHomeLayout::kConfigToml));
  EXPECT_EQ(paths.value().authPath, path_to_utf8(home / CodexHomeLayout::kAuthJson));
  // The copy of the old configuration alone: the login is moved aside whole, not copied.
  ASSERT_EQ(paths.value().backups.size(), 1u) << written.json;
  EXPECT_EQ(path_from_utf8(paths.value().backups[0]).parent_path(), home / CodexHomeLayout::kBackups);
  EXPECT_TRUE(path_to_utf8(path_from_utf8(paths.value().backups[0]).filename()).starts_with("config.toml."));
  EXPECT_EQ(read_text(paths.value().backups[0]), kOwnConfig);
  EXPECT_FALSE(fs::exists(home / CodexHomeLayout::kAuthJson)) << "the own login is parked";
  EXPECT_NE(read_text(home / CodexHomeLayout::kConfigToml).find(kToken), std::string::npos);

  EXPECT_EQ(h.call("is_real_codex_configured", input_json(false)).json, "true");
  EXPECT_EQ(h.call("is_real_codex_configured", input_json(false, "https://127.0.0.1:18444/v1")).json, "false");
  EXPECT_EQ(h.call("codex_account_status", "{}").json,
            R"({"mode":"wrenlow","ownLogin":true,"ownAccountName":"me@example.com"})");

  // The way back needs no remembered login.
  ASSERT_EQ(h.call("clear_persisted_session", "{}").json, "null");
  config_before = read_text(home / CodexHomeLayout::kConfigToml);
  Answer back = h.call("switch_codex_to_own_account", "{}");
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(back.json, kOwnStatus);
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(h.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u);
  EXPECT_EQ(read_text(home / CodexHomeLayout::kAuthJson), kOwnLogin);
  EXPECT_EQ(h.call("is_real_codex_configured", input_json(false)).json, "false");
}

TEST_F(CodexHomeCommands, AFailedCloseOfTheChatGptAppLeavesTheHomeUnwritten) {
  const fs::path home = PrivateHome::codex_home();
  write_file(home / CodexHomeLayout::kConfigToml, kOwnConfig);
  ASSERT_EQ(h.call("save_persisted_session", "{\"stored\":" + session_json(kToken) + "}").json, "null");
  set_close_chatgpt([] { return Status<>(err("ChatGPT 仍在运行")); });
  for (const char* command : {"write_real_codex_config", "switch_codex_to_own_account"}) {
    Answer a = h.call(command, input_json(true));
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.json, quoted("ChatGPT 仍在运行")) << command;
    EXPECT_EQ(h.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u) << command;
  }
  EXPECT_EQ(read_text(home / CodexHomeLayout::kConfigToml), kOwnConfig);
  EXPECT_FALSE(fs::exists(home / CodexHomeLayout::kBackups));
}

// Closing the programs can take seconds: a login that changed or went meanwhile stops the write,
// which is checked against the login the page passed, not the one read before.
TEST_F(CodexHomeCommands, TheLoginIsReadAgainOnceTheProgramsAreClosed) {
  const fs::path home = PrivateHome::codex_home();
  write_file(home / CodexHomeLayout::kConfigToml, kOwnConfig);
  struct Case {
    const char* what;
    std::optional<std::string> login_after_close;  // the device token then remembered; none: logged out
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"another login", "wl-dev-key-other", quoted("登录账号已变化，请重新检查 ChatGPT 配置")},
      {"logged out", std::nullopt, quoted("请先登录 Wrenlow")},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(h.call("save_persisted_session", "{\"stored\":" + session_json(kToken) + "}").json, "null");
    // Through the store itself, not a command: this runs inside the command's own job.
    set_close_chatgpt([&] {
      if (!c.login_after_close) return codex_home::remove_persisted_session(h.store);
      auto record = json::from_json<records::PersistedSessionRecord>(session_json(*c.login_after_close));
      return codex_home::save_persisted_session(record.value(), h.store);
    });
    Answer a = h.call("write_real_codex_config", input_json(true));
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.json, c.answer) << c.what;
    EXPECT_EQ(read_text(home / CodexHomeLayout::kConfigToml), kOwnConfig) << c.what;
    EXPECT_FALSE(fs::exists(home / CodexHomeLayout::kBackups)) << c.what;
  }
}

// The program's own wiring: the ChatGPT app running from the portable root is ended before the
// switch writes the home.
TEST_F(CodexHomeCommands, ASwitchWhileTheAppRunsEndsItFirst) {
  const fs::path home = PrivateHome::codex_home();
  write_file(home / CodexHomeLayout::kConfigToml, kOwnConfig);
  write_file(home / CodexHomeLayout::kAuthJson, kOwnLogin);
  ASSERT_EQ(h.call("save_persisted_session", "{\"stored\":" + session_json(kToken) + "}").json, "null");
  fake_chatgpt_app::Tree tree;
  const fs::path root = tree.base() / "Local" / "Programs" / "Wrenlow" / "ChatGPT";
  fs::create_directories(root);
  fs::copy_file(fake_chatgpt_app::program(), root / "ChatGPT.exe");
  std::ofstream(root / "fake-app.json") << R"({"windows":[{"class":"Chrome_WidgetWin_1"}]})";
  wrenlow::platform::ChildCommand app;
  app.program = (root / "ChatGPT.exe").string();
  app.stdout_mode = app.stderr_mode = wrenlow::platform::OutputMode::Discard;
  auto started = wrenlow::platform::spawn_child(app);
  ASSERT_TRUE(started) << started.error();
  const auto running = [&] { return packages::is_app_running_under(root.string()).value(); };
  ASSERT_TRUE(running());

  const std::string local = (tree.base() / "Local").string();
  h.services.chatgpt.environment = [local](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return local;
    return std::nullopt;
  };
  bool home_untouched_at_close = false;
  // The app is ended for real, through the fake of the running app that notes when.
  auto windows = std::make_shared<wrenlow_test::FakeAppWindows>();
  windows->during_call = [&](const wrenlow_test::FakeAppWindows::Call& call) {
    if (call.what == "shut down")
      home_untouched_at_close = read_text(home / CodexHomeLayout::kConfigToml) == kOwnConfig;
  };
  h.services.chatgpt.windows = windows;
  app::connect_chatgpt_close(h.services);
  Answer written = h.call("write_real_codex_config", input_json(true));
  ASSERT_TRUE(written.ok) << written.json;
  EXPECT_TRUE(home_untouched_at_close);
  EXPECT_FALSE(running());
  EXPECT_NE(read_text(home / CodexHomeLayout::kConfigToml).find(kToken), std::string::npos);
}

TEST_F(CodexHomeCommands, CredentialCommandsThroughTheTable) {
  struct Step {
    const char* command;
    std::string args;
    bool ok;
    std::string answer;
  };
  const std::vector<Step> steps = {
      {"load_saved_login_password", R"({"identifier":"alice@example.com"})", true, "null"},
      {"save_saved_login", R"({"identifier":"  Alice@Example.COM ","password":"pässwörd 1"})", true, "null"},
      {"load_saved_login_password", R"({"identifier":"ALICE@example.com"})", true, quoted("pässwörd 1")},
      {"save_saved_login", R"({"identifier":"   ","password":"pw"})", false, quoted("账号或密码无效")},
      {"save_saved_login", R"({"identifier":"bob","password":""})", false, quoted("账号或密码无效")},
      {"delete_saved_login", R"({"identifier":"alice@example.com "})", true, "null"},
      {"load_saved_login_password", R"({"identifier":"alice@example.com"})", true, "null"},
      {"delete_saved_login", R"({"identifier":"never-saved"})", true, "null"},
      {"load_persisted_session", "{}", true, "null"},
      {"save_persisted_session", "{\"stored\":" + session_json("wl-dev-key-abc") + "}", true, "null"},
      {"load_persisted_session", "{}", true, session_json("wl-dev-key-abc")},
      {"save_persisted_session", "{\"stored\":" + session_json("wl\\tkey") + "}", false, quoted("登录状态无效")},
      {"load_persisted_session", "{}", true, session_json("wl-dev-key-abc")},
      {"clear_persisted_session", "{}", true, "null"},
      {"load_persisted_session", "{}", true, "null"},
      {"clear_persisted_session", "{}", true, "null"},
  };
  for (const Step& s : steps) {
    Answer a = h.call(s.command, s.args);
    EXPECT_EQ(a.ok, s.ok) << s.command << " " << s.args;
    EXPECT_EQ(a.json, s.answer) << s.command << " " << s.args;
  }

  Answer id = h.call("stable_device_id", "{}");
  ASSERT_TRUE(id.ok) << id.json;
  EXPECT_EQ(id.json.size(), 36u + 2u);
  EXPECT_EQ(h.call("stable_device_id", "{}").json, id.json);
}

TEST_F(CodexHomeCommands, ClearingTheLoginEndsTheWeixinConnectionFirst) {
  ASSERT_EQ(h.call("save_persisted_session", "{\"stored\":" + session_json("wl-dev-key-abc") + "}").json, "null");
  set_stop_weixin([] { return Status<>(err("微信连接尚未停止，请稍后重试退出登录。")); });
  Answer refused = h.call("clear_persisted_session", "{}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, quoted("微信连接尚未停止，请稍后重试退出登录。"));
  EXPECT_EQ(h.call("load_persisted_session", "{}").json, session_json("wl-dev-key-abc"));

  set_stop_weixin({});
  EXPECT_EQ(h.call("clear_persisted_session", "{}").json, "null");
  EXPECT_EQ(h.call("load_persisted_session", "{}").json, "null");
}

// Nothing limits or queues the page's calls: with the program's own pool sizes, a hundred calls
// whose blocking jobs all wait at once (here ending the WeChat connection before a logout) are all
// running together, and each is answered when its own wait ends.
TEST_F(CodexHomeCommands, AHundredWaitingCallsAllRunAtOnce) {
  auto latch = std::make_shared<testing::Latch>();
  Harness program(ExecutorOptions{});
  program.services.stops.stop_weixin_for_logout = [latch] {
    latch->wait();
    return Status<>(err("微信连接尚未停止，请稍后重试退出登录。"));
  };
  testing::Answers answers;
  constexpr int kCalls = 100;
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(program.start("clear_persisted_session", "{}", answers.sink()));

  EXPECT_TRUE(latch->wait_for_waiters(kCalls)) << latch->waiting() << " of " << kCalls << " calls running at once";
  EXPECT_EQ(answers.count(), 0u) << "no call answers before its wait ends";
  latch->open();
  const std::vector<CommandOutcome> got = answers.wait_for(kCalls);
  ASSERT_EQ(got.size(), std::size_t{kCalls});
  for (const CommandOutcome& a : got) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, quoted("微信连接尚未停止，请稍后重试退出登录。"));
  }
}

}  // namespace
}  // namespace wrenlow::app
