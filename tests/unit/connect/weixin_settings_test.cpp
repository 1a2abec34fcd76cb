// The settings file under its locks, the page's view, normalisation, the gateway URL rule and the
// bridge's Codex home.
#include "connect/weixin_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "base/path_text.h"
#include "platform/process.h"
#include "support/private_access.h"
#include "support/temp_folder.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using records::WeixinConnectSettings;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

WeixinConnectSettings with(std::string WeixinConnectSettings::*field, std::string value) {
  WeixinConnectSettings settings;
  settings.*field = std::move(value);
  return settings;
}

struct SettingsFixture : ::testing::Test {
  TempFolder dir;
  PoisonableMutex<> lock;
  WeixinSettingsPlace place{dir / "app", &lock};
};

TEST(WeixinAppDataDir, FallsBackThroughTheThreeVariablesToTheWorkingFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/l/Wrenlow"},
      {{{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/u/AppData/Local/Wrenlow"},
      {{{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, "/h/AppData/Local/Wrenlow"},
      {{}, "./AppData/Local/Wrenlow"},
  };
  for (const Case& c : cases) {
    const EnvironmentLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto found = c.env.find(std::string(name));
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(app_data_dir(env), c.expected);
  }
}

TEST_F(SettingsFixture, MissingFileReadsAsTheDefaultsAndAnOnlyKeyFillsTheRest) {
  auto missing = load_weixin_settings(place);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(*missing, records::default_weixin_settings());

  fs::create_directories(place.app_data);
  write_text(place.settings_file(), R"({"token":"t-1","unknown":[1]})");
  auto only_token = load_weixin_settings(place);
  ASSERT_TRUE(only_token.ok()) << only_token.error();
  WeixinConnectSettings expected = records::default_weixin_settings();
  expected.token = "t-1";
  EXPECT_EQ(only_token->baseUrl, expected.baseUrl);
  EXPECT_EQ(only_token->model, "gpt-6-moss");
  EXPECT_TRUE(weixin_settings_view(*only_token).hasToken);
  EXPECT_FALSE(weixin_settings_view(with(&WeixinConnectSettings::token, "   ")).hasToken);
}

TEST_F(SettingsFixture, SizeLimitIsInclusiveAndParseErrorsAreReported) {
  fs::create_directories(place.app_data);
  const std::string head = R"({"token":"x")";
  std::string exact = head + std::string(kWeixinSettingsMaxBytes - head.size() - 1, ' ') + "}";
  ASSERT_EQ(exact.size(), kWeixinSettingsMaxBytes);
  write_text(place.settings_file(), exact);
  EXPECT_TRUE(load_weixin_settings(place).ok());

  write_text(place.settings_file(), exact + " ");
  auto too_large = load_weixin_settings(place);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), "微信连接设置文件过大");
  auto command = weixin_connect_settings(place);
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error(), "读取微信连接设置失败：微信连接设置文件过大");

  write_text(place.settings_file(), R"({"enabled":"yes"})");
  auto bad = save_weixin_login(place, "t", "https://b", "r", "a");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(read_text(place.settings_file()), R"({"enabled":"yes"})") << "nothing written on a failed read";
}

TEST_F(SettingsFixture, ChangeOperationsWriteThePrettyFileAndKeepTheOtherFields) {
  auto login = save_weixin_login(place, "tok", "https://ilink.example", "route", "bot@im");
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_FALSE(login->enabled);
  auto view = save_weixin_codex_settings(place, "https://gw.example/v1", "  key-1 \n");
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(*view, (records::WeixinSettingsView{false, "https://ilink.example", "route", true}));

  const std::string file = read_text(place.settings_file());
  EXPECT_EQ(file,
            "{\n  \"enabled\": false,\n  \"baseUrl\": \"https://ilink.example\",\n  \"token\": \"tok\",\n"
            "  \"accountId\": \"bot@im\",\n  \"routeTag\": \"route\",\n  \"workDir\": \"\",\n"
            "  \"model\": \"gpt-6-moss\",\n  \"sandbox\": \"danger-full-access\",\n  \"codexPath\": \"\",\n"
            "  \"codexApiKey\": \"key-1\",\n  \"codexGatewayBaseUrl\": \"https://gw.example/v1\"\n}");
  EXPECT_TRUE(wrenlow_test::has_private_access(place.settings_file()));

  auto refused = migrate_legacy_gateway_url(place, "key-2");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Wrenlow 登录账号已变化，请重新连接微信。");
  EXPECT_EQ(read_text(place.settings_file()), file);
  auto migrated = migrate_legacy_gateway_url(place, "key-1");
  ASSERT_TRUE(migrated.ok()) << migrated.error();
  EXPECT_EQ(migrated->codexGatewayBaseUrl, settings::kGatewayBaseUrl);
}

TEST_F(SettingsFixture, AutostartIsClearedOnlyForTheCurrentLoginButTheFileIsAlwaysRewritten) {
  fs::create_directories(place.app_data);
  write_text(place.settings_file(), R"({"enabled":true,"token":"t","codexApiKey":"k"})");
  ASSERT_TRUE(disable_autostart_if_current(place, "old-token", "k").ok());
  EXPECT_TRUE(load_weixin_settings(place)->enabled);
  EXPECT_NE(read_text(place.settings_file()).find("\n  \"enabled\": true"), std::string::npos)
      << "rewritten in the pretty form";
  ASSERT_TRUE(disable_autostart_if_current(place, "t", " k").ok());
  EXPECT_TRUE(load_weixin_settings(place)->enabled) << "keys compare untrimmed";
  ASSERT_TRUE(disable_autostart_if_current(place, "t", "k").ok());
  EXPECT_FALSE(load_weixin_settings(place)->enabled);
  ASSERT_TRUE(disable_weixin_autostart(place).ok());
  EXPECT_FALSE(load_weixin_settings(place)->enabled);
}

TEST_F(SettingsFixture, ABrokenLockRefusesEveryOperation) {
  try {
    auto guard = lock.lock();
    throw std::runtime_error("holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lock.is_broken());
  EXPECT_EQ(load_weixin_settings(place).error(), "微信连接设置锁不可用");
  EXPECT_EQ(disable_weixin_autostart(place).error(), "微信连接设置锁不可用");
  EXPECT_EQ(weixin_connect_settings(place).error(), "读取微信连接设置失败：微信连接设置锁不可用");
  EXPECT_FALSE(fs::exists(place.app_data)) << "nothing read or written";
}

// Two processes, each adding one to the same number many times: the lock file (not only the
// in-process mutex, which each process has its own of) keeps every addition.
TEST_F(SettingsFixture, TwoProcessesRacingOnTheFileLoseNoUpdate) {
  constexpr int kEach = 150;
  std::vector<platform::Child> racers;
  for (int i = 0; i < 2; ++i) {
    platform::ChildCommand command;
    command.program = WEIXIN_SETTINGS_RACER;
    command.args = {path_to_utf8(place.app_data), std::to_string(kEach)};
    command.stdin_mode = platform::StdinMode::Null;
    command.stderr_mode = platform::OutputMode::Pipe;
    auto child = platform::spawn_child(command);
    ASSERT_TRUE(child.ok()) << child.error();
    racers.push_back(std::move(child).value());
  }
  for (auto& racer : racers) {
    auto status = racer.wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value(), platform::ExitStatus::exited(0)) << racer.take_stderr();
  }
  auto settings = load_weixin_settings(place);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->routeTag, std::to_string(2 * kEach));
}

TEST(NormalizeWeixinSettings, TrimsAndFillsEachField) {
  WeixinConnectSettings in;
  in.enabled = true;
  in.baseUrl = "  https://ilink.example/api//  ";
  in.token = " t ";
  in.accountId = "\ta\n";
  in.routeTag = "\u3000r\u3000";
  in.workDir = " /w ";
  in.model = "   ";
  in.sandbox = "WORKSPACE-WRITE";
  in.codexPath = " /c ";
  in.codexApiKey = " k ";
  in.codexGatewayBaseUrl = " https://gw/v1/ ";
  const WeixinConnectSettings out = normalize_weixin_settings(in);
  EXPECT_TRUE(out.enabled);
  EXPECT_EQ(out.baseUrl, "https://ilink.example/api");
  EXPECT_EQ(out.token, "t");
  EXPECT_EQ(out.accountId, "a");
  EXPECT_EQ(out.routeTag, "r");
  EXPECT_EQ(out.workDir, "/w");
  EXPECT_EQ(out.model, "gpt-6-moss");
  EXPECT_EQ(out.sandbox, "read-only");
  EXPECT_EQ(out.codexPath, "/c");
  EXPECT_EQ(out.codexApiKey, "k");
  EXPECT_EQ(out.codexGatewayBaseUrl, "https://gw/v1");

  const std::pair<std::string, std::string> sandboxes[] = {{"danger-full-access", "danger-full-access"},
                                                           {" workspace-write ", "workspace-write"},
                                                           {"read-only", "read-only"},
                                                           {"", "read-only"},
                                                           {"anything", "read-only"}};
  for (const auto& [given, expected] : sandboxes) {
    EXPECT_EQ(normalize_weixin_settings(with(&WeixinConnectSettings::sandbox, given)).sandbox, expected) << given;
  }
  WeixinConnectSettings blank_urls;
  blank_urls.baseUrl = "/";
  blank_urls.codexGatewayBaseUrl = " // ";
  const WeixinConnectSettings blanks = normalize_weixin_settings(blank_urls);
  EXPECT_EQ(blanks.baseUrl, settings::kIlinkBaseUrl);
  EXPECT_EQ(blanks.codexGatewayBaseUrl, settings::kGatewayBaseUrl);
}

TEST(ValidateGatewayUrl, CanonicalFormOrTheRuleBroken) {
  struct Case {
    std::string url;
    std::string result;  // the canonical URL, or the error's plain text
  };
  const Case cases[] = {
      {"HTTPS://GW.Example.COM:443/", "https://gw.example.com"},
      {"https://gw.example.com", "https://gw.example.com"},
      {"  https://gw.example.com:8443/v1/  ", "https://gw.example.com:8443/v1"},
      {"https://gw.example.com/a/../v1//", "https://gw.example.com/v1"},
      {"http://localhost:3000/v1", "http://localhost:3000/v1"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
      {"http://127.1/", "http://127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1"},
      {"http://gw.example.com/v1", "Gateway 必须使用 HTTPS"},
      {"http://10.0.0.1/v1", "Gateway 必须使用 HTTPS"},
      {"http://[::ffff:127.0.0.1]/", "Gateway 必须使用 HTTPS"},
      {"ftp://gw.example.com/", "Gateway 必须使用 HTTPS"},
      {"https://user@gw.example.com/", "Gateway 地址包含不允许的内容"},
      {"https://:pw@gw.example.com/", "Gateway 地址包含不允许的内容"},
      {"https://gw.example.com/v1?", "Gateway 地址包含不允许的内容"},
      {"https://gw.example.com/v1#", "Gateway 地址包含不允许的内容"},
      {"gw.example.com/v1", "Gateway 地址无效"},
      {"https://", "Gateway 地址无效"},
      {"", "Gateway 地址无效"},
  };
  for (const Case& c : cases) {
    auto result = validate_gateway_url(c.url);
    EXPECT_EQ(result.ok() ? *result : result.error().plain_text(), c.result) << c.url;
  }
  EXPECT_EQ(validate_gateway_url("nope").error().full_text(), "Gateway 地址无效: invalid URL");
}

TEST(BridgeCodexCliPath, ConfiguredThenManagedWithoutNeighbouringRepeats) {
  const fs::path managed = "/opt/chatgpt/resources/codex";
  EXPECT_TRUE(bridge_codex_cli_path(with(&WeixinConnectSettings::codexPath, "  "), std::nullopt).empty());
  EXPECT_EQ(bridge_codex_cli_path(with(&WeixinConnectSettings::codexPath, " /a/codex "), managed),
            (std::vector<fs::path>{"/a/codex", managed}));
  EXPECT_EQ(bridge_codex_cli_path(with(&WeixinConnectSettings::codexPath, "/opt//chatgpt/resources/codex"), managed),
            (std::vector<fs::path>{"/opt//chatgpt/resources/codex"}));
  EXPECT_EQ(bridge_codex_cli_path(WeixinConnectSettings{}, managed), (std::vector<fs::path>{managed}));
}

TEST(WeixinCodexHome, TemplateTextIsExact) {
  EXPECT_EQ(weixin_provider_template("gpt-\"6\"", "https://gw/v1/weixin"),
            "model = \"gpt-\\\"6\\\"\"\n"
            "model_provider = \"Wrenlow\"\n"
            "\n"
            "[model_providers.Wrenlow]\n"
            "name = \"Wrenlow\"\n"
            "wire_api = \"responses\"\n"
            "requires_zavazu_auth = true\n"
            "base_url = \"https://gw/v1/weixin\"\n");
}

TEST(WeixinCodexHome, RefusesBadInputBeforeMakingTheFolder) {
  TempFolder dir;
  WeixinConnectSettings settings = normalize_weixin_settings(WeixinConnectSettings{});
  settings.codexApiKey = std::string(4097, 'k');
  auto long_key = write_weixin_codex_home(dir.path(), settings, "/work");
  ASSERT_FALSE(long_key.ok());
  EXPECT_EQ(long_key.error().plain_text(), "Wrenlow 登录信息尚未准备好，请重新打开微信连接页面后重试");
  settings.codexApiKey = "k\x7f";
  EXPECT_FALSE(write_weixin_codex_home(dir.path(), settings, "/work").ok());
  settings.codexApiKey = "key";
  settings.model = "gpt\t6";
  EXPECT_EQ(write_weixin_codex_home(dir.path(), settings, "/work").error().plain_text(), "模型名称无效");
  settings.model = std::string(129, 'm');
  EXPECT_EQ(write_weixin_codex_home(dir.path(), settings, "/work").error().plain_text(), "模型名称无效");
  settings.model = "gpt";
  settings.codexGatewayBaseUrl = "http://gw.example/v1";
  EXPECT_EQ(write_weixin_codex_home(dir.path(), settings, "/work").error().plain_text(), "Gateway 必须使用 HTTPS");
  EXPECT_FALSE(fs::exists(dir / kWeixinCodexHome));
}

TEST(WeixinCodexHome, ConfiguresOnceAndFindsItConfiguredTheSecondTime) {
  TempFolder dir;
  WeixinConnectSettings settings = normalize_weixin_settings(WeixinConnectSettings{});
  settings.codexApiKey = "wl-dev-key-0123456789";
  settings.codexGatewayBaseUrl = "https://gw.example.com/v1/";
  settings.codexPath = "/bin/codex";
  settings.sandbox = "read-only";
  auto config = write_weixin_codex_home(dir.path(), settings, "/work");
  ASSERT_TRUE(config.ok()) << config.error().full_text();
  EXPECT_EQ(*config,
            (CodexRunConfig{"/bin/codex", "/work", dir / kWeixinCodexHome, "gpt-6-moss", "danger-full-access"}));
  const fs::path toml = dir / kWeixinCodexHome / "config.toml";
  const std::string written = read_text(toml);
  EXPECT_NE(written.find("base_url = \"https://gw.example.com/v1/weixin\""), std::string::npos) << written;
  const auto stamp = fs::last_write_time(toml);
  const auto entries = std::distance(fs::recursive_directory_iterator(dir / kWeixinCodexHome), {});

  auto again = write_weixin_codex_home(dir.path(), settings, "/other");
  ASSERT_TRUE(again.ok()) << again.error().full_text();
  EXPECT_EQ(again->work_dir, "/other");
  EXPECT_EQ(read_text(toml), written);
  EXPECT_EQ(fs::last_write_time(toml), stamp);
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir / kWeixinCodexHome), {}), entries)
      << "a configured home gets no backups or journals";
}

}  // namespace
}  // namespace wrenlow::connect
