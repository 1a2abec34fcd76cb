// The desktop side's WeChat commands without the real worker: the Codex tool check, the status
// and stop with no worker, saving the gateway settings, the logout stop, and the start's refusals
// and failures (a copy that exits at once, one that never answers, a worker of another login, a
// stop while the start waits).
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "codex_home/config/credential_store.h"
#include "connect/commands/weixin_desktop.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "support/temp_folder.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKey = "device-key-1";

fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

struct WeixinCommands : ::testing::Test {
  testing::TempFolder dir;
  PoisonableMutex<> lock;
  wrenlow::testing::SuffixedCredentialStore store;
  WeixinDesktop desktop;
  fs::path codex;
  // The Codex tool inside the managed ChatGPT install, when there is one.
  std::optional<fs::path> managed;

  WeixinCommands() {
    desktop.settings = WeixinSettingsPlace{dir.path() / "app", &lock};
    desktop.credentials = &store;
    desktop.times.control.stop_deadline = 3s;
    codex = script(dir.path(), "codex", "echo 'codex-cli 0.169.0'");
    managed = codex;
  }
  ~WeixinCommands() override { (void)stop_weixin_worker(desktop.worker_folder()); }

  void log_in(const std::string& key = kKey) {
    records::PersistedSessionRecord login;
    login.session = {"user", "device", key, "display", std::nullopt};
    ASSERT_TRUE(codex_home::save_persisted_session(login, store).ok());
  }
  // A stored bot login and gateway key, as QR login and saving the settings leave them.
  void bound(const std::string& key = kKey) {
    ASSERT_TRUE(save_weixin_login(desktop.settings, "bot-token", "https://ilink.example", "", "bot-1").ok());
    ASSERT_TRUE(save_weixin_codex_settings(desktop.settings, "https://gateway.example/v1", key).ok());
  }
  std::string start_failure() {
    auto started = weixin_connect_start(desktop, [this] { return managed; });
    EXPECT_FALSE(started.ok());
    return started.ok() ? std::string() : started.error();
  }
};

TEST_F(WeixinCommands, TheCodexToolCheck) {
  struct Case {
    const char* label;
    std::string body;
    std::optional<std::string> version;
    const char* code;
    const char* message;
  };
  const char* no_version = "Codex CLI 没有返回有效版本，请修复 ChatGPT 后再试。";
  const Case cases[] = {
      {"standard output", "echo '  codex-cli 0.169.0 '", "codex-cli 0.169.0", "", ""},
      {"standard error only", "echo 'codex-cli 0.1' >&2", "codex-cli 0.1", "", ""},
      {"two lines", "printf 'codex-cli 0.1\\nwarning\\n'", std::nullopt, "codexCliVersionFailed", no_version},
      {"nothing", "exit 0", std::nullopt, "codexCliVersionFailed", no_version},
      {"a control character", "printf 'v\\0011'", std::nullopt, "codexCliVersionFailed", no_version},
      {"256 bytes", "head -c 256 /dev/zero | tr '\\0' v", std::string(256, 'v'), "", ""},
      {"257 bytes", "head -c 257 /dev/zero | tr '\\0' v", std::nullopt, "codexCliVersionFailed", no_version},
      {"exit 1", "echo v; exit 1", std::nullopt, "codexCliVersionFailed",
       "Codex CLI 健康检查失败，请修复 ChatGPT 后再试。"},
      {"too slow", "sleep 5", std::nullopt, "codexCliVersionTimeout", "Codex CLI 检查超时，请重试或修复 ChatGPT。"},
  };
  for (const Case& c : cases) {
    auto checked = check_codex_cli(script(dir.path(), "tool", c.body), 500ms);
    if (c.version) {
      ASSERT_TRUE(checked.ok()) << c.label << ": " << checked.error().text();
      EXPECT_EQ(checked->version, *c.version) << c.label;
    } else {
      ASSERT_FALSE(checked.ok()) << c.label;
      EXPECT_EQ(checked.error(), (RuntimeFailure{c.code, c.message, true})) << c.label;
    }
  }
  fs::create_directories(dir.path() / "folder");
  EXPECT_EQ(check_codex_cli(dir.path() / "folder").error().text(),
            "weixin_runtime_repair_required:codexCliInvalid:Codex CLI 文件无效，请重新安装 ChatGPT 后再试。");
  EXPECT_EQ(check_codex_cli(dir.path() / "absent").error().code, "codexCliMissing");
  const fs::path not_executable = dir.path() / "plain";
  std::ofstream(not_executable) << "x";
  EXPECT_EQ(check_codex_cli(not_executable).error().code, "codexCliNotExecutable");
}

TEST_F(WeixinCommands, TheBridgeToolIsTheFirstCandidateThatPasses) {
  records::WeixinConnectSettings settings;
  settings.codexPath = (dir.path() / "absent").string();
  auto found = check_bridge_codex_cli(desktop, settings, managed);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->path, codex);
  managed = dir.path() / "also-absent";
  EXPECT_EQ(check_bridge_codex_cli(desktop, settings, managed).error().message,
            "Codex CLI 文件不存在，请先完成 ChatGPT 安装或修复。");
  managed.reset();
  EXPECT_EQ(check_bridge_codex_cli(desktop, records::WeixinConnectSettings{}, managed).error().text(),
            "weixin_runtime_repair_required:codexCliMissing:没有找到可用的 Codex CLI，请先完成 ChatGPT 安装或修复。");
  // An unreadable settings file still gives an answer, for the managed tool.
  managed = codex;
  fs::create_directories(desktop.settings.app_data);
  std::ofstream(desktop.settings.settings_file()) << "{";
  EXPECT_EQ(weixin_connect_runtime_status(desktop, managed),
            (records::WeixinRuntimeStatus{true, "ready", "", "ready", "codex-cli 0.169.0"}));
}

TEST_F(WeixinCommands, StatusAndStopWithoutAWorker) {
  records::WeixinConnectStatus idle = weixin_connect_status(desktop);
  EXPECT_EQ(idle, records::default_weixin_status());
  ASSERT_TRUE(update_weixin_settings(desktop.settings, [](records::WeixinConnectSettings& s) -> Status<> {
                s.enabled = true;
                return Ok{};
              }).ok());
  records::WeixinConnectStatus stopped = weixin_connect_stop(desktop);
  EXPECT_EQ(stopped.state, "stopped");
  EXPECT_EQ(stopped.message, "微信连接已停止。");
  EXPECT_TRUE(stopped.canStart);
  EXPECT_FALSE(load_weixin_settings(desktop.settings)->enabled);

  // A start in flight: no start offered, and a stop cancels it and answers "stopping".
  auto token = std::make_shared<StartToken>();
  *desktop.start_token.lock() = token;
  EXPECT_FALSE(weixin_connect_status(desktop).canStart);
  records::WeixinConnectStatus stopping = weixin_connect_stop(desktop);
  EXPECT_EQ(stopping.state, "stopping");
  EXPECT_EQ(stopping.message, "正在停止微信连接，请稍候…");
  EXPECT_FALSE(stopping.canStart);
  EXPECT_TRUE(token->cancelled.load());
}

TEST_F(WeixinCommands, SavingTheGatewaySettings) {
  EXPECT_EQ(weixin_connect_save_settings(desktop, {kKey, "https://gateway.example/v1"}).error(),
            "请先登录 Wrenlow，再连接微信。");
  log_in();
  EXPECT_EQ(weixin_connect_save_settings(desktop, {"other", "https://gateway.example/v1"}).error(),
            "Wrenlow 登录账号已变化，请重新打开微信连接。");
  EXPECT_EQ(weixin_connect_save_settings(desktop, {kKey, "http://gateway.example/v1"}).error(),
            "Gateway 必须使用 HTTPS");
  auto saved = weixin_connect_save_settings(desktop, {std::string(kKey) + "\n", "https://gateway.example/v1/"});
  EXPECT_EQ(saved.error(), "Wrenlow 登录信息无效");
  saved = weixin_connect_save_settings(desktop, {std::string(" ") + kKey, "https://gateway.example/v1/"});
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto stored = load_weixin_settings(desktop.settings);
  EXPECT_EQ(stored->codexApiKey, kKey);
  EXPECT_EQ(stored->codexGatewayBaseUrl, "https://gateway.example/v1");
  // The same key again stops nothing: the session counter stays where it was.
  const auto generation = desktop.session_generation.load();
  ASSERT_TRUE(weixin_connect_save_settings(desktop, {kKey, "https://gateway.example/v1"}).ok());
  EXPECT_EQ(desktop.session_generation.load(), generation);
}

TEST_F(WeixinCommands, TheLogoutStopForgetsThePendingLoginAndClearsEnabled) {
  *desktop.pending_qr.lock() = WeixinPendingQr{};
  bound();
  ASSERT_TRUE(update_weixin_settings(desktop.settings, [](records::WeixinConnectSettings& s) -> Status<> {
                s.enabled = true;
                return Ok{};
              }).ok());
  ASSERT_TRUE(stop_weixin_for_logout(desktop).ok());
  EXPECT_EQ(desktop.session_generation.load(), 1u);
  EXPECT_FALSE(desktop.pending_qr.lock()->has_value());
  auto stored = load_weixin_settings(desktop.settings);
  EXPECT_FALSE(stored->enabled);
  EXPECT_EQ(stored->token, "bot-token");
  EXPECT_EQ(weixin_connect_qr_status(desktop).error(), "请先登录 Wrenlow，再连接微信。");
  log_in();
  EXPECT_EQ(weixin_connect_qr_status(desktop).error(), "当前没有待确认的微信二维码。");

  // A start that does not end within the limit: the logout is refused, the start cancelled.
  desktop.times.logout_start_wait = 200ms;
  auto token = std::make_shared<StartToken>();
  *desktop.start_token.lock() = token;
  EXPECT_EQ(stop_weixin_for_logout(desktop).error(), "微信连接尚未停止，请稍后重试退出登录。");
  EXPECT_TRUE(token->cancelled.load());
}

TEST_F(WeixinCommands, TheStartRefusesBeforeItClaims) {
  EXPECT_EQ(start_failure(), "请先登录 Wrenlow，再连接微信。");
  log_in();
  ASSERT_TRUE(save_weixin_codex_settings(desktop.settings, "https://gateway.example/v1", "other-key").ok());
  EXPECT_EQ(start_failure(), "微信配置与当前 Wrenlow 登录账号不匹配，请重新打开微信连接。");
  ASSERT_TRUE(save_weixin_codex_settings(desktop.settings, "https://gateway.example/v1", kKey).ok());
  EXPECT_EQ(start_failure(), "请先扫码登录微信。");
  bound();
  managed.reset();
  EXPECT_EQ(start_failure(),
            "weixin_runtime_repair_required:codexCliMissing:没有找到可用的 Codex CLI，请先完成 ChatGPT 安装或修复。");
  auto token = std::make_shared<StartToken>();
  *desktop.start_token.lock() = token;
  EXPECT_EQ(start_failure(), "微信连接正在停止，请稍候再试。");
}

TEST_F(WeixinCommands, ACopyThatEndsAtOnceOrNeverAnswersFailsTheStart) {
  log_in();
  bound();
  const char* incompatible =
      "weixin_runtime_repair_required:appServerIncompatible:当前 ChatGPT 与微信连接不兼容，请更新或修复 ChatGPT "
      "后再试。";
  desktop.own_program = script(dir.path(), "ends-at-once", "exit 1");
  EXPECT_EQ(start_failure(), incompatible);
  // Exactly one copy stays in the worker folder; the earlier ones are deleted by the next launch.
  desktop.own_program = script(dir.path(), "silent", "exec sleep 3");
  desktop.times.start_deadline = 500ms;
  EXPECT_EQ(start_failure(), "weixin_runtime_error:appServerTimeout:Codex 运行环境初始化超时，请稍后重试。");
  std::size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(desktop.worker_folder())) {
    copies += entry.path().filename().string().starts_with("worker-");
  }
  EXPECT_EQ(copies, 1u);
  EXPECT_FALSE(load_weixin_settings(desktop.settings)->enabled);
  EXPECT_FALSE(desktop.start_token.lock()->operator bool());

  // A stop while the start waits: the start gives up and answers the stop's failure.
  desktop.times.start_deadline = 20s;
  auto start =
      std::async(std::launch::async, [this] { return weixin_connect_start(desktop, [this] { return managed; }); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(weixin_connect_stop(desktop).state, "stopping");
  ASSERT_EQ(start.wait_for(10s), std::future_status::ready);
  auto stopped = start.get();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), incompatible);
  EXPECT_FALSE(load_weixin_settings(desktop.settings)->enabled);
}

TEST_F(WeixinCommands, AWorkerOfAnotherLoginIsStoppedByTheStart) {
  log_in();
  bound();
  WorkerTimes times;
  times.linger = 60s;
  auto other = std::async(std::launch::async, [&] {
    return run_weixin_worker_on(
        R"({"token":"t","codexApiKey":"other-key","codexPath":"/nonexistent","codexGatewayBaseUrl":"https://g.example/v1"})",
        desktop.settings.app_data, times);
  });
  for (int i = 0; i < 300 && !fs::exists(desktop.worker_folder() / kWorkerEndpointFile); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(start_failure(),
            "weixin_runtime_repair_required:appServerIncompatible:当前 ChatGPT 与微信连接不兼容，请更新或修复 "
            "ChatGPT 后再试。");
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(acquire_worker_lock(desktop.worker_folder()).ok());
}

}  // namespace
}  // namespace wrenlow::connect
