// The test settings a test build reads at its start: every key reaches the configuration that
// uses it, and a file that is not what it should be stops the start with a text naming the file.
#include "test_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/command_services.h"
#include "app/plugin_commands.h"
#include "app/shell_description.h"
#include "app/single_instance.h"
#include "base/path_text.h"
#include "json/json.h"
#include "platform/app_windows.h"
#include "platform/environment.h"
#include "support/temp_folder.h"

namespace wrenlow::test_settings {
namespace {

namespace fs = std::filesystem;

class TestSettingsFile : public ::testing::Test {
 protected:
  ~TestSettingsFile() override { (void)platform::unset_environment_variable(kTestSettingsVariable); }

  fs::path write(const std::string& text) {
    const fs::path file = dir.path() / "test-settings.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
  }
  // The locations of a process started with the variable naming a file that holds `text`.
  Result<app::ServiceLocations> started_with(const std::string& text) {
    EXPECT_TRUE(platform::set_environment_variable(kTestSettingsVariable, path_to_utf8(write(text))).ok());
    return process_service_locations();
  }

  testing::TempFolder dir;
  testing::TempFolder windows;
};

TEST_F(TestSettingsFile, EveryKeyReachesTheConfigurationThatUsesIt) {
  const std::string text = R"({
    "instanceScope": "run-7",
    "updaterEndpoint": "http://127.0.0.1:9/api/app-updates/{{target}}",
    "updaterPubkey": "RWkey",
    "updaterExecutable": "/tmp/installed-program",
    "trustedCertificate": "/tmp/server.pem",
    "gatewayCaFile": "/tmp/gateway-ca.pem",
    "ilinkRoute": {"host": "ilink.wrenlow.test", "port": 8443, "caFile": "/tmp/ilink-ca.pem"},
    "appWindowRegistry": )" +
                           json::to_json(json::Value(path_to_utf8(windows.path()))) + R"(
  })";
  std::ofstream(windows.path() / "7.window", std::ios::binary) << "pid 42\nclass Chrome_WidgetWin_1\nvisible 1\n";
  auto read = started_with(text);
  ASSERT_TRUE(read.ok()) << read.error();
  const app::ServiceLocations& l = *read;

  EXPECT_EQ(app::single_instance_name("com.example.app", l.instance_scope),
            "wrenlow-single-instance:com.example.app:run-7");

  auto context = app::generated_app_context(app::EmbeddedAssetTable());
  ASSERT_TRUE(context.ok()) << context.error();
  const app::PluginSettings plugins = app::plugin_settings(*context, "/tmp/own-file", l);
  EXPECT_EQ(plugins.updater.endpoints, std::vector<std::string>{"http://127.0.0.1:9/api/app-updates/{{target}}"});
  EXPECT_EQ(plugins.updater.pubkey, "RWkey");
  EXPECT_EQ(plugins.updater.executable, fs::path("/tmp/installed-program"));
  EXPECT_FALSE(plugins.updater.https_only);

  auto shared = std::make_shared<const app::ApplicationContext>(std::move(context).value());
  const app::ShellDescription shell = app::shell_description(shared, l);
  ASSERT_TRUE(shell.trusted_test_certificate.has_value());
  EXPECT_EQ(shell.trusted_test_certificate->file, fs::path("/tmp/server.pem"));
  EXPECT_FALSE(shell.trusted_test_certificate->hosts.empty());

  EXPECT_EQ(l.routes.gateway_ca_file, fs::path("/tmp/gateway-ca.pem"));
  EXPECT_EQ(l.routes.ilink.resolve, std::vector<std::string>{"ilink.wrenlow.test:8443:127.0.0.1"});
  EXPECT_EQ(l.routes.ilink.ca_file, fs::path("/tmp/ilink-ca.pem"));

  // The commands are given the folder; where the app's windows are emulated, they are listed from it
  // (Windows lists its own).
  const app::CommandServices services = app::program_command_services(l);
  EXPECT_EQ(services.chatgpt.window_registry.folder, windows.path());
#ifndef _WIN32
  const std::vector<platform::TopLevelWindow> listed =
      platform::list_top_level_windows(services.chatgpt.window_registry);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id.value, 7u);
  EXPECT_EQ(listed[0].pid.value, 42u);
#endif
}

TEST_F(TestSettingsFile, WithoutTheVariableOrWithKeysLeftOutTheBuiltInPlacesStay) {
  auto context = app::generated_app_context(app::EmbeddedAssetTable());
  ASSERT_TRUE(context.ok()) << context.error();
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "an empty record" : "no variable");
    auto read = named ? started_with("{}") : process_service_locations();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(app::single_instance_name("com.example.app", read->instance_scope),
              "wrenlow-single-instance:com.example.app");
    const app::PluginSettings plugins = app::plugin_settings(*context, "/tmp/own-file", *read);
    EXPECT_EQ(plugins.updater.endpoints, context->config.updater.endpoints);
    EXPECT_EQ(plugins.updater.executable, fs::path("/tmp/own-file"));
    // A test build's updater talks plain HTTP to the tests' loopback servers in any case.
    EXPECT_FALSE(plugins.updater.https_only);
    EXPECT_FALSE(read->trusted_certificate.has_value());
    EXPECT_TRUE(read->routes.ilink.resolve.empty());
    EXPECT_TRUE(read->routes.gateway_ca_file.empty());
    EXPECT_TRUE(read->app_windows.folder.empty());
  }
}

TEST_F(TestSettingsFile, AFileThatIsNotTheRecordIsAnErrorNamingIt) {
  struct Case {
    const char* label;
    std::string text;
    std::string reason;  // what the error says after the file's name
  };
  const Case cases[] = {
      {"not JSON", "{\"instanceScope\": ", " are malformed: "},
      {"a misspelt key", R"({"instanceScop": "x"})", " are malformed: unknown key \"instanceScop\""},
      {"a port as text", R"({"ilinkRoute": {"host": "h", "port": "8443", "caFile": "c"}})", " are malformed: "},
      {"a port out of range", R"({"ilinkRoute": {"host": "h", "port": 70000, "caFile": "c"}})", " are malformed: "},
      {"a route without its authority", R"({"ilinkRoute": {"host": "h", "port": 8443}})", " are malformed: "},
      {"port 0", R"({"ilinkRoute": {"host": "h", "port": 0, "caFile": "c"}})",
       " are malformed: the iLink route needs a host and a port other than 0"},
      {"no host", R"({"ilinkRoute": {"host": "", "port": 8443, "caFile": "c"}})",
       " are malformed: the iLink route needs a host and a port other than 0"},
      {"an array", "[]", " are malformed: they are not a JSON object"},
  };
  const std::string named = "the test settings " + path_to_utf8(dir.path() / "test-settings.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = started_with(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().rfind(named + c.reason, 0), 0u) << read.error();
    // The reader's own reason follows, so the text says what is wrong and not only where.
    EXPECT_GT(read.error().size(), (named + " are malformed: ").size()) << read.error();
  }

  ASSERT_TRUE(platform::set_environment_variable(kTestSettingsVariable, path_to_utf8(dir.path() / "gone.json")).ok());
  auto missing = process_service_locations();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "the test settings " + path_to_utf8(dir.path() / "gone.json") + " do not exist");
}

}  // namespace
}  // namespace wrenlow::test_settings
