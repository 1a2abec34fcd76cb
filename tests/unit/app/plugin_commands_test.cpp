// The shell's plugin commands as the program serves them: each call admitted by the permissions,
// its arguments decoded, the native step asked of the shell, the answer the page gets; the updater
// against a loopback update server with packages signed by minisign at test time.
#include "app/plugin_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/executor.h"
#include "base/base64.h"
#include "fakes/updater/fake_update_server.h"
#include "json/reader.h"
#include "unit/app/fake_shell.h"
#include "unit/app/minisign_fixture.h"

namespace {

using namespace wrenlow;
using namespace wrenlow::app;
using wrenlow::app::testing::FakeApp;
using wrenlow_test::FakeUpdateServer;
using wrenlow_test::MinisignFixture;

// One page call and what became of it.
struct Outcome {
  bool taken = false;
  std::optional<CommandOutcome> answer;
};

class PageCalls {
 public:
  PageCalls() {
    auto ctx = generated_app_context(EmbeddedAssetTable());
    EXPECT_TRUE(ctx.ok());
    settings = plugin_settings(*ctx, "");
    plugins->configure(settings);
  }

  void reconfigure() { plugins->configure(settings); }

  // Sends the call as the shell does and waits for its answer (a call that is never answered
  // comes back without one after `wait`).
  Outcome send(std::string command, std::string args, bool local = true, std::string window = "main",
               std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto state = std::make_shared<Answered>();
    CommandReply reply([state](CommandOutcome o) {
      std::lock_guard lock(state->mutex);
      state->outcome = std::move(o);
      state->cv.notify_all();
    });
    CommandHandler own = [](Invocation call) {
      if (call.command != "window_close_pending") return false;
      call.reply.resolve("null");
      return true;
    };
    Invocation call{std::move(command), JsonPayload{std::move(args)}, std::move(reply), app, std::move(window), local};
    Outcome out;
    out.taken = handle_page_call(std::move(call), own, *plugins);
    std::unique_lock lock(state->mutex);
    state->cv.wait_for(lock, wait, [&] { return state->outcome.has_value(); });
    out.answer = state->outcome;
    return out;
  }

  Executor executor{{{4, std::chrono::milliseconds(100)}, {4, std::chrono::milliseconds(100)}}};
  std::shared_ptr<PluginCommands> plugins = std::make_shared<PluginCommands>(executor);
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  PluginSettings settings;

 private:
  struct Answered {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<CommandOutcome> outcome;
  };
};

std::string missing(const std::string& command, const std::string& key) {
  return "\"invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key + "\"";
}

TEST(PluginCommands, EachCallIsAdmittedDecodedAndAnswered) {
  const struct {
    const char* name;
    std::string command;
    std::string args;
    bool local;
    std::string window;
    bool ok;
    std::string json;
    std::vector<std::string> shell;  // what the shell was asked to do
  } cases[] = {
      {"version", "plugin:app|version", "{}", true, "main", true, "\"0.1.24\"", {}},
      {"listen",
       "plugin:event|listen",
       R"({"event":"codex-install-progress","target":{"kind":"Any"},"handler":7})",
       true,
       "main",
       true,
       "1",
       {"listen codex-install-progress:7"}},
      {"listen without handler",
       "plugin:event|listen",
       R"({"event":"x"})",
       true,
       "main",
       false,
       missing("plugin:event|listen", "handler"),
       {}},
      {"unlisten", "plugin:event|unlisten", R"({"event":"x","eventId":4})", true, "main", true, "null", {"unlisten 4"}},
      {"light theme",
       "plugin:window|set_theme",
       R"({"label":"main","value":"light"})",
       true,
       "main",
       true,
       "null",
       {"set_theme main:light"}},
      {"dark theme",
       "plugin:window|set_theme",
       R"({"value":"dark"})",
       true,
       "main",
       true,
       "null",
       {"set_theme main:dark"}},
      {"no theme is light", "plugin:window|set_theme", "{}", true, "main", true, "null", {"set_theme main:light"}},
      {"unknown theme",
       "plugin:window|set_theme",
       R"({"value":"blue"})",
       true,
       "main",
       false,
       "\"invalid args `value` for command `plugin:window|set_theme`: unknown theme blue\"",
       {}},
      {"theme of another window",
       "plugin:window|set_theme",
       R"({"label":"other","value":"dark"})",
       true,
       "main",
       false,
       "\"window other not found\"",
       {}},
      {"drag", "plugin:window|start_dragging", "{}", true, "main", true, "null", {"start_dragging main"}},
      {"maximize",
       "plugin:window|internal_toggle_maximize",
       "{}",
       true,
       "main",
       true,
       "null",
       {"toggle_maximize main"}},
      {"exit", "plugin:process|exit", R"({"code":3})", true, "main", true, "null", {"exit 3"}},
      {"exit without code",
       "plugin:process|exit",
       "{}",
       true,
       "main",
       false,
       missing("plugin:process|exit", "code"),
       {}},
      {"close an unknown handle",
       "plugin:resources|close",
       R"({"rid":9})",
       true,
       "main",
       false,
       "\"resource id is invalid\"",
       {}},
      {"install an unknown handle",
       "plugin:updater|download_and_install",
       R"({"rid":9,"onEvent":{"__channel__":1}})",
       true,
       "main",
       false,
       "\"resource id is invalid\"",
       {}},
      {"install without channel",
       "plugin:updater|download_and_install",
       R"({"rid":9})",
       true,
       "main",
       false,
       missing("plugin:updater|download_and_install", "onEvent"),
       {}},
      {"refused plugin command",
       "plugin:window|close",
       "{}",
       true,
       "main",
       false,
       "\"Command plugin:window|close not allowed by ACL\"",
       {}},
      {"plugin command from another origin",
       "plugin:app|version",
       "{}",
       false,
       "main",
       false,
       "\"Command plugin:app|version not allowed by ACL\"",
       {}},
      {"plugin command from another window",
       "plugin:app|version",
       "{}",
       true,
       "other",
       false,
       "\"Command plugin:app|version not allowed by ACL\"",
       {}},
      {"own command", "window_close_pending", "{}", true, "main", true, "null", {}},
      {"own command from another origin",
       "window_close_pending",
       "{}",
       false,
       "main",
       false,
       "\"Command window_close_pending not allowed by ACL\"",
       {}},
  };
  for (const auto& c : cases) {
    PageCalls calls;
    Outcome got = calls.send(c.command, c.args, c.local, c.window);
    EXPECT_TRUE(got.taken) << c.name;
    ASSERT_TRUE(got.answer) << c.name;
    EXPECT_EQ(got.answer->ok, c.ok) << c.name;
    EXPECT_EQ(got.answer->json, c.json) << c.name;
    std::vector<std::string> shell = calls.app->log();
    for (int code : calls.app->exit_requests()) shell.push_back("exit " + std::to_string(code));
    EXPECT_EQ(shell, c.shell) << c.name;
  }
}

TEST(PluginCommands, AdmittedCommandsThatAreNotServedAndTheRestart) {
  PageCalls calls;
  // The shell answers these "Command {} not found".
  for (const char* name : {"plugin:updater|download", "plugin:updater|install", "plugin:window|is_visible"}) {
    Outcome got = calls.send(name, "{}", true, "main", std::chrono::milliseconds(0));
    EXPECT_FALSE(got.taken) << name;
    EXPECT_FALSE(got.answer) << name;
  }
  // A restart is never answered: the program starts again.
  Outcome restart = calls.send("plugin:process|restart", "{}", true, "main", std::chrono::milliseconds(200));
  EXPECT_TRUE(restart.taken);
  EXPECT_FALSE(restart.answer);
  EXPECT_EQ(calls.app->log(), std::vector<std::string>{"restart"});
  // Without a maximizable window "main" a double click on a drag strip does nothing.
  calls.settings.toggles_maximize = false;
  calls.reconfigure();
  Outcome toggle = calls.send("plugin:window|internal_toggle_maximize", "{}");
  ASSERT_TRUE(toggle.answer);
  EXPECT_EQ(toggle.answer->json, "null");
  EXPECT_EQ(calls.app->log(), std::vector<std::string>{"restart"});
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Check, then download and install with the progress channel, then release the handle.
TEST(PluginCommands, TheUpdaterAnswersWithItsRecordsAndReportsProgressInOrder) {
  MinisignFixture keys;
  FakeUpdateServer server;
  const std::string package = MinisignFixture::package_bytes();
  const std::string check_path = "/api/app-updates/linux/x86_64/0.1.24";
  server.set(
      check_path,
      {200,
       R"({"version":"0.2.0","notes":"修复","pub_date":"2026-01-02T03:04:05Z","platforms":{"linux-x86_64":{"url":")" +
           server.url("/pkg") + R"(","signature":")" + base64_encode(keys.sign(package, "c")) + R"("}}})",
       "application/json"});
  server.set("/pkg", {200, package, "application/octet-stream", true, 16 * 1024});

  PageCalls calls;
  calls.settings.updater.endpoints = {server.url("/api/app-updates/{{target}}/{{arch}}/{{current_version}}")};
  calls.settings.updater.pubkey = base64_encode(keys.public_key_file());
  calls.settings.updater.https_only = false;
  calls.settings.updater.executable = keys.dir() / "wrenlow";
  std::ofstream(calls.settings.updater.executable, std::ios::binary) << "old program";
  calls.reconfigure();

  Outcome check = calls.send("plugin:updater|check", R"({"timeout":5000})");
  ASSERT_TRUE(check.answer && check.answer->ok) << (check.answer ? check.answer->json : "no answer");
  auto found = json::parse(check.answer->json);
  ASSERT_TRUE(found.ok()) << check.answer->json;
  EXPECT_EQ(found->get("rid")->as_u64(), 1u);
  EXPECT_EQ(found->get_string("currentVersion"), "0.1.24");
  EXPECT_EQ(found->get_string("version"), "0.2.0");
  EXPECT_EQ(found->get_string("body"), "修复");
  EXPECT_EQ(found->get_string("date"), "2026-01-02T03:04:05Z");
  ASSERT_NE(found->get("rawJson"), nullptr);
  EXPECT_EQ(found->get("rawJson")->get_string("version"), "0.2.0") << "the endpoint's whole answer";

  Outcome install = calls.send("plugin:updater|download_and_install", R"({"rid":1,"onEvent":{"__channel__":5}})");
  ASSERT_TRUE(install.answer);
  EXPECT_EQ(install.answer->json, "null");
  EXPECT_EQ(read(calls.settings.updater.executable), package);

  const auto messages = calls.app->page_calls();
  ASSERT_GE(messages.size(), 3u);
  std::size_t received = 0;
  for (const auto& [channel, text] : messages) {
    EXPECT_EQ(channel, 5u);
    auto message = json::parse(text);
    ASSERT_TRUE(message.ok()) << text;
    if (message->get_string("event") != "Progress") continue;
    const json::Value* data = message->get("data");
    ASSERT_TRUE(data && data->get("chunkLength")) << text;
    received += static_cast<std::size_t>(*data->get("chunkLength")->as_u64());
  }
  EXPECT_EQ(messages.front().second,
            R"({"event":"Started","data":{"contentLength":)" + std::to_string(package.size()) + "}}");
  EXPECT_EQ(messages.back().second, R"({"event":"Finished"})");
  EXPECT_EQ(received, package.size());

  Outcome close = calls.send("plugin:resources|close", R"({"rid":1})");
  ASSERT_TRUE(close.answer);
  EXPECT_EQ(close.answer->json, "null");
  Outcome again = calls.send("plugin:resources|close", R"({"rid":1})");
  ASSERT_TRUE(again.answer);
  EXPECT_EQ(again.answer->json, "\"resource id is invalid\"");
}

TEST(PluginCommands, TheUpdaterCheckAnswersNullWithoutAnUpdateAndTheEndpointsFailure) {
  const struct {
    const char* name;
    FakeUpdateServer::Response response;
    bool ok;
    std::string json;
  } cases[] = {
      {"no content", {204}, true, "null"},
      {"same version",
       {200, R"({"version":"0.1.24","url":"http://x","signature":"s"})", "application/json"},
       true,
       "null"},
      {"server error", {500, "oops", "text/plain"}, false, "\"the update endpoint answered HTTP 500\""},
  };
  for (const auto& c : cases) {
    FakeUpdateServer server;
    server.set("/check", c.response);
    PageCalls calls;
    calls.settings.updater.endpoints = {server.url("/check")};
    calls.settings.updater.https_only = false;
    calls.reconfigure();
    Outcome got = calls.send("plugin:updater|check", "{}");
    ASSERT_TRUE(got.answer) << c.name;
    EXPECT_EQ(got.answer->ok, c.ok) << c.name;
    EXPECT_EQ(got.answer->json, c.json) << c.name;
  }
}

}  // namespace
