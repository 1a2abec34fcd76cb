// The official language setting against headless Chromium: a page of the "packaged" origin whose
// module exports the settings host, a page with only the bridge, and a page of a web origin where
// the script refuses to act.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/path_text.h"
#include "fakes/child/child_test_support.h"
#include "fakes/loopback_http/loopback_http_server.h"
#include "packages/official_locale.h"
#include "platform/loopback_socket.h"
#include "platform/process.h"
#include "platform/process_table.h"

namespace wrenlow::packages {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kHostPage = R"(<!doctype html><title>Codex</title>
<script type="module" src="/lib/decoy.js"></script>
<script type="module" src="/assets/plain.js"></script>
<script type="module" src="/assets/host.js"></script>
<script type="module" src="/assets/host.js"></script>
<body>app</body>)";

// Not under /assets/: the page loads it, but the script never imports it, although it exports a host.
constexpr const char* kDecoyModule = R"(
export const services = { applicationState: {}, settings: {
  readAll: async () => ({ values: {} }),
  write: async () => { await fetch("/decoy-write", { method: "POST" }); } } };
)";

constexpr const char* kPlainModule = "export const nothing = 1;\n";

// The app's settings host: values kept in the page's storage, every write reported.
constexpr const char* kHostModule = R"(
const load = () => JSON.parse(localStorage.getItem("settings") || "{}");
export const version = "1";
export const services = {
  applicationState: {},
  settings: {
    readAll: async () => ({ values: load() }),
    write: async (key, value) => {
      const values = load();
      values[key] = value;
      localStorage.setItem("settings", JSON.stringify(values));
      await fetch("/record-write", { method: "POST", body: JSON.stringify({ key, value }) });
    },
  },
};
)";

constexpr const char* kBridgePage = R"(<!doctype html><title>Codex</title>
<script>
window.electronBridge = {
  sendMessageFromView: async (message) => {
    await fetch("/bridge-message", { method: "POST", body: JSON.stringify(message) });
    window.postMessage({ type: "fetch-response", requestId: message.requestId, responseType: "success" }, "*");
  },
};
</script><body>bridge</body>)";

constexpr const char* kWebPage = "<!doctype html><title>ChatGPT</title><body>web</body>";

std::string chromium_path() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (fs::exists(candidate)) return candidate;
  return {};
}

class ChromiumLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (chromium_path().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "chromium is required in CI (scripts/bootstrap installs it)";
      GTEST_SKIP() << "chromium is not installed";
    }
  }
  void TearDown() override {
    if (browser_) {
      browser_->kill_tree();
      // Every process of the browser has ended with it.
      EXPECT_TRUE(fake_child::survivors(family_).empty());
    }
  }

  // Starts headless Chromium on a reserved debugging port, showing `url`.
  std::uint16_t start_browser(const std::string& url) {
    auto port = platform::reserve_loopback_port();
    EXPECT_TRUE(port.ok());
    platform::ChildCommand command;
    command.program = chromium_path();
    command.args = {"--headless",
                    "--disable-gpu",
                    "--no-first-run",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--remote-debugging-address=127.0.0.1",
                    "--remote-debugging-port=" + std::to_string(*port),
                    "--user-data-dir=" + path_to_utf8(profile_.path())};
    if (::geteuid() == 0) command.args.push_back("--no-sandbox");
    command.args.push_back(url);
    command.stdin_mode = platform::StdinMode::Null;
    command.stdout_mode = platform::OutputMode::Discard;
    command.stderr_mode = platform::OutputMode::Discard;
    auto child = platform::spawn_child(command);
    EXPECT_TRUE(child.ok());
    browser_ = std::move(*child);
    return *port;
  }

  // The browser's descendants, collected just before it is ended.
  void note_family() {
    family_.clear();
    for (auto pid : platform::process_descendants(browser_->id())) family_.push_back(static_cast<int>(pid.value));
  }

  static std::size_t count(const loopback_http::Server& server, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }

  loopback_http::Server server_{[](const loopback_http::Request& r) {
    if (r.path == "/") return loopback_http::Reply::ok(kHostPage);
    if (r.path == "/bridge.html") return loopback_http::Reply::ok(kBridgePage);
    if (r.path == "/web.html") return loopback_http::Reply::ok(kWebPage);
    if (r.path == "/lib/decoy.js") return loopback_http::Reply::ok(kDecoyModule, "text/javascript");
    if (r.path == "/assets/plain.js") return loopback_http::Reply::ok(kPlainModule, "text/javascript");
    if (r.path == "/assets/host.js") return loopback_http::Reply::ok(kHostModule, "text/javascript");
    if (r.method == "POST") return loopback_http::Reply::ok("", "text/plain");
    return loopback_http::Reply::status(404, "Not Found");
  }};
  fake_child::TempDir profile_;
  std::optional<platform::Child> browser_;
  std::vector<int> family_;
};

OfficialLocaleSettings settings_for(const loopback_http::Server& server) {
  auto s = OfficialLocaleSettings::app_defaults();
  s.packaged_origin = server.origin();
  s.web_origins = {"http://localhost:" + std::to_string(server.port())};
  s.set_setting_url = "vscode://codex/set-setting";
  return s;
}

TEST_F(ChromiumLocale, TheSettingsHostIsWrittenOnceAndThenFoundSet) {
  const auto port = start_browser(server_.origin() + "/");
  const auto settings = settings_for(server_);
  auto applied = apply_official_locale_setting(port, settings);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(count(server_, "/record-write"), 1u);
  for (const auto& r : server_.requests())
    if (r.path == "/record-write") {
      EXPECT_EQ(r.body, R"({"key":"localeOverride","value":"zh-CN"})");
    }
  // A second run finds the setting already made and answers "applied" without writing.
  ASSERT_TRUE(apply_official_locale_setting(port, settings).ok());
  EXPECT_EQ(count(server_, "/record-write"), 1u);
  EXPECT_EQ(count(server_, "/decoy-write"), 0u);

  // Chromium holds the listing's connection open after its answer although asked to close it; the
  // listing ends at the length the answer names instead of waiting for the read time-out.
  const auto before = std::chrono::steady_clock::now();
  auto targets = query_devtools_targets(port, settings);
  ASSERT_TRUE(targets.ok()) << targets.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  std::size_t pages = 0;
  for (const auto& t : *targets) pages += is_app_page_target(t, settings);
  EXPECT_EQ(pages, 1u);
  note_family();
}

TEST_F(ChromiumLocale, WithoutAHostTheBridgeCarriesTheSetting) {
  const auto port = start_browser(server_.origin() + "/bridge.html");
  auto applied = apply_official_locale_setting(port, settings_for(server_));
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  ASSERT_EQ(count(server_, "/bridge-message"), 1u);
  for (const auto& r : server_.requests()) {
    if (r.path != "/bridge-message") continue;
    EXPECT_NE(r.body.find(R"("type":"fetch")"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("requestId":"wrenlow-locale-)"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("method":"POST")"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("url":"vscode://codex/set-setting")"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"(\"params\":{\"key\":\"localeOverride\",\"value\":\"zh-CN\"})"), std::string::npos)
        << r.body;
  }
  note_family();
}

TEST_F(ChromiumLocale, APageOfAWebOriginIsChosenButRefusesUntilTheDeadline) {
  const auto port = start_browser("http://localhost:" + std::to_string(server_.port()) + "/web.html");
  auto settings = settings_for(server_);
  settings.overall = 8s;
  const auto start = std::chrono::steady_clock::now();
  auto applied = apply_official_locale_setting(port, settings);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), PackageError::io("official language setting deferred"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 8s);
  // The page was reached and the listing chooses it, so the script itself answered "unsupported".
  EXPECT_GE(count(server_, "/web.html"), 1u);
  auto targets = query_devtools_targets(port, settings);
  ASSERT_TRUE(targets.ok()) << targets.error().message();
  std::size_t pages = 0;
  for (const auto& t : *targets) pages += is_app_page_target(t, settings);
  EXPECT_EQ(pages, 1u);
  note_family();
}

}  // namespace
}  // namespace wrenlow::packages
