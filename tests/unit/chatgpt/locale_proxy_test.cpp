// The locale proxy's C++ side against the PowerShell double: the script's start and deadline,
// its verdict as it is read, the marker and stop files, the lock that serialises script runs,
// the keeper's single instance and its end, the diagnostics file.
#include "chatgpt/locale_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "chatgpt_fixture.h"
#include "fakes/powershell/fake_powershell_place.h"
#include "platform/file_lock.h"
#include "platform/loopback_socket.h"

namespace wrenlow::chatgpt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using testing::ContextFixture;
using testing::read_file;
using testing::write_file;

// A verdict as itself, a failure as "failed: " and its text.
std::string shown(const Result<std::string>& outcome) { return outcome ? *outcome : "failed: " + outcome.error(); }
std::string failed(std::string_view text) { return "failed: " + std::string(text); }

class LocaleProxy : public ::testing::Test, public ContextFixture {
 protected:
  LocaleProxy() : powershell(folder.path() / "Windows") {
    variables["WINDIR"] = path_to_utf8(powershell.windir());
    // A harmless program stands in for this one: the keeper it would start ends at once.
    context.locale_proxy.own_executable = [] { return Result<fs::path>(fs::path("/bin/true")); };
    context.locale_proxy.removal_wait = 0ms;
  }

  fs::path wrenlow() const { return local() / "Wrenlow"; }
  fs::path marker() const { return wrenlow() / "chatgpt-proxy-disabled"; }
  fs::path stop() const { return wrenlow() / "chatgpt-proxy-stop"; }
  fs::path registry() const { return folder.path() / "registry.json"; }
  fs::path backup() const { return wrenlow() / "chatgpt-proxy-backup.json"; }

  // The double plays the script against a registry holding `values`.
  void play(const json& values) {
    write_file(registry(), values.dump());
    powershell.answer({{"locale_proxy", {{"registry", registry().string()}, {"backup", backup().string()}}}});
  }
  json registry_values() const { return json::parse(read_file(registry())); }
  std::size_t script_runs() const { return powershell.calls().size(); }

  wrenlow_test::FakePowerShellPlace powershell;
};

TEST_F(LocaleProxy, TheVerdictIsTheFirstLineThatIsOneAndEveryOtherEndIsAFailure) {
  struct Case {
    const char* what;
    json answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"CRLF line ends", {{"stdout", "applied\r\n"}}, "applied"},
      {"noise, blanks around the word", {{"stdout", "Loading...\n  unchanged \t\nforeign\n"}}, "unchanged"},
      {"no line end at all", {{"stdout", "removed"}}, "removed"},
      {"another case is no verdict", {{"stdout", "Applied\n"}}, failed(kProxyNoVerdict)},
      {"nothing printed", {{"stdout", ""}}, failed(kProxyNoVerdict)},
      {"a verdict inside a longer line", {{"stdout", "applied twice\n"}}, failed(kProxyNoVerdict)},
      {"exit 1 whatever was printed", {{"exitCode", 1}, {"stdout", "applied\n"}}, failed(kProxyScriptFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    powershell.answer({{"locale_proxy", c.answer}});
    EXPECT_EQ(shown(run_locale_proxy_script(context, true)), c.expected);
  }
}

TEST_F(LocaleProxy, AScriptThatHangsIsEndedAtItsDeadline) {
  context.locale_proxy.script_deadline = 300ms;
  powershell.answer({{"locale_proxy", {{"delayMs", 5000}, {"stdout", "applied\n"}}}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(shown(run_locale_proxy_script(context, true)), failed(kProxyScriptFailed));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(LocaleProxy, APowerShellThatCannotStartIsAFailure) {
  variables["WINDIR"] = path_to_utf8(folder.path() / "NoWindows");
  EXPECT_EQ(shown(run_locale_proxy_script(context, true)), failed(kProxyScriptFailed));
}

TEST_F(LocaleProxy, TheScriptLearnsTheSwitchAndTheProgramsPathFromItsEnvironment) {
  const std::string pac = locale_proxy_pac_url();
  play({{"ProxyEnable", 1}, {"ProxyServer", "proxy1:8080"}});
  EXPECT_EQ(shown(set_locale_proxy(context, true)), "applied");
  EXPECT_EQ(registry_values()["AutoConfigURL"], pac + "?proxy=PROXY%20proxy1%3A8080");
  EXPECT_EQ(registry_values()["Run"], "\"/bin/true\" --wrenlow-chatgpt-proxy-worker");
  EXPECT_EQ(shown(set_locale_proxy(context, true)), "unchanged");
  EXPECT_EQ(shown(set_locale_proxy(context, false)), "removed");
  EXPECT_FALSE(registry_values().contains("AutoConfigURL"));
  EXPECT_FALSE(registry_values().contains("Run"));
  EXPECT_EQ(read_file(marker()), "off");
  EXPECT_FALSE(windows_chatgpt_locale_proxy_enabled(context));
  const json literals = powershell.calls().front()["values"];
  EXPECT_NE(std::find(literals.begin(), literals.end(), pac), literals.end()) << literals.dump();
}

TEST_F(LocaleProxy, AFailedSwitchPutsTheMarkerBackAsItWas) {
  powershell.answer({{"locale_proxy", {{"exitCode", 1}}}});
  // Off from on: the marker written for the run is taken away again.
  EXPECT_EQ(shown(set_locale_proxy(context, false)), failed(kProxyScriptFailed));
  EXPECT_FALSE(fs::exists(marker()));
  // On from off: the marker deleted for the run comes back.
  write_file(marker(), "off");
  powershell.answer({{"locale_proxy", {{"stdout", "nothing to say\n"}}}});
  EXPECT_EQ(shown(set_locale_proxy(context, true)), failed(kProxyNoVerdict));
  EXPECT_EQ(read_file(marker()), "off");
  EXPECT_FALSE(windows_chatgpt_locale_proxy_enabled(context));
}

TEST_F(LocaleProxy, SwitchingOnRemovesTheMarkerAndTheStopFile) {
  write_file(marker(), "off");
  write_file(stop(), "stop");
  powershell.answer({{"locale_proxy", {{"stdout", "applied\n"}}}});
  EXPECT_EQ(shown(set_locale_proxy(context, true)), "applied");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(stop()));
  EXPECT_TRUE(windows_chatgpt_locale_proxy_enabled(context));
}

TEST_F(LocaleProxy, WithoutLocalAppDataNothingIsSwitched) {
  variables.erase("LOCALAPPDATA");
  EXPECT_EQ(shown(set_locale_proxy(context, true)), failed("无法读取用户目录"));
  EXPECT_TRUE(windows_chatgpt_locale_proxy_enabled(context));
  EXPECT_EQ(script_runs(), 0u);
}

TEST_F(LocaleProxy, ALaunchLeavesASwitchedOffProxyAloneAndOtherwiseClearsTheStopFile) {
  powershell.answer({{"locale_proxy", {{"stdout", "unchanged\n"}}}});
  write_file(marker(), "off");
  EXPECT_EQ(shown(apply_locale_proxy_for_launch(context)), "disabled");
  EXPECT_EQ(script_runs(), 0u);
  fs::remove(marker());
  write_file(stop(), "stop");
  EXPECT_EQ(shown(apply_locale_proxy_for_launch(context)), "unchanged");
  EXPECT_FALSE(fs::exists(stop()));
  EXPECT_EQ(script_runs(), 1u);
}

// A keeper's switch-on run that waited behind a switch-off must not apply the proxy again once
// the backup is gone.
TEST_F(LocaleProxy, ASwitchOnRunThatFindsTheMarkerInsideTheLockRunsNothing) {
  play({});
  ASSERT_EQ(shown(set_locale_proxy(context, true)), "applied");
  ASSERT_TRUE(fs::exists(backup()));
  auto held = platform::try_lock_file(wrenlow() / "chatgpt-proxy.lock");
  ASSERT_TRUE(held);
  std::atomic<bool> done{false};
  Result<std::string> keeper_run = err(std::string("not run"));
  std::thread keeper([&] {
    keeper_run = run_locale_proxy_script(context, true);
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done) << "the run did not wait for the lock";
  // The switch-off writes its marker, then the run that held the lock ends.
  write_file(marker(), "off");
  held->release();
  keeper.join();
  EXPECT_EQ(shown(keeper_run), "disabled");
  EXPECT_EQ(script_runs(), 1u);
  EXPECT_EQ(shown(set_locale_proxy(context, false)), "removed");
  EXPECT_FALSE(registry_values().contains("AutoConfigURL"));
}

TEST_F(LocaleProxy, ARunThatCannotGetTheLockInTimeFails) {
  context.locale_proxy.lock_wait = 150ms;
  powershell.answer({{"locale_proxy", {{"stdout", "applied\n"}}}});
  fs::create_directories(wrenlow());
  auto held = platform::try_lock_file(wrenlow() / "chatgpt-proxy.lock");
  ASSERT_TRUE(held);
  EXPECT_EQ(shown(run_locale_proxy_script(context, false)), failed(kProxyScriptFailed));
  EXPECT_EQ(script_runs(), 0u);
}

TEST_F(LocaleProxy, TheRemovalWritesTheStopFileAndSwitchesOffWithoutTouchingTheMarker) {
  play({{"AutoConfigURL", "http://corp.example/proxy.pac"}, {"Run", "\"x\" --wrenlow-chatgpt-proxy-worker"}});
  EXPECT_EQ(shown(remove_locale_proxy(context)), "unchanged");
  EXPECT_EQ(read_file(stop()), "stop");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(registry_values()["AutoConfigURL"], "http://corp.example/proxy.pac");
  EXPECT_FALSE(registry_values().contains("Run"));
}

class Keeper : public LocaleProxy {
 protected:
  Keeper() {
    auto port = platform::reserve_loopback_port();
    if (port) context.locale_proxy.keeper_port = *port;
    context.locale_proxy.keeper_check = 50ms;
    context.locale_proxy.keeper_checks = 4;
    powershell.answer({{"locale_proxy", {{"stdout", "unchanged\n"}}}});
  }

  // Runs the keeper on a thread; answers how long it ran after `end` was called.
  template <class End>
  std::chrono::steady_clock::duration run_until(End end, std::size_t runs_first) {
    std::thread keeper([this] { run_locale_proxy_worker(context); });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (script_runs() < runs_first && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    // While it runs, it holds the port.
    EXPECT_FALSE(platform::listen_loopback(context.locale_proxy.keeper_port));
    const auto ended = std::chrono::steady_clock::now();
    end();
    keeper.join();
    return std::chrono::steady_clock::now() - ended;
  }
};

TEST_F(Keeper, ASecondKeeperEndsAtOnce) {
  auto first = platform::listen_loopback(context.locale_proxy.keeper_port);
  ASSERT_TRUE(first);
  const auto started = std::chrono::steady_clock::now();
  run_locale_proxy_worker(context);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(script_runs(), 0u);
}

TEST_F(Keeper, ItRunsTheScriptAgainAfterItsChecksAndEndsSoonAfterTheStopFile) {
  const auto took = run_until([this] { write_file(stop(), "stop"); }, 2);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(fs::exists(stop())) << "the keeper never deletes the stop file";
  // The port is free again.
  EXPECT_TRUE(platform::listen_loopback(context.locale_proxy.keeper_port));
}

TEST_F(Keeper, ItEndsSoonAfterTheMarker) {
  const auto took = run_until([this] { write_file(marker(), "off"); }, 1);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Keeper, ItDoesNotStartWhileSwitchedOffOrStopped) {
  for (const fs::path& file : {marker(), stop()}) {
    SCOPED_TRACE(file.filename().string());
    write_file(file, "x");
    run_locale_proxy_worker(context);
    EXPECT_EQ(script_runs(), 0u);
    fs::remove(file);
  }
}

TEST_F(LocaleProxy, DiagnosticsKeepOneLaunchSortedAndPretty) {
  const fs::path file = wrenlow() / "chatgpt-launch-diagnostics.json";
  write_launch_diagnostics(context, "officialSetting", "deferred");
  write_launch_diagnostics(context, "proxy", "failed");
  write_launch_diagnostics(context, "officialSetting", "applied");
  const std::string text = read_file(file);
  auto parsed = json::parse(text);
  const std::uint64_t at = parsed["proxy"]["at"].get<std::uint64_t>();
  EXPECT_GT(at, 1700000000u);
  EXPECT_EQ(text, "{\n  \"officialSetting\": {\n    \"at\": " +
                      std::to_string(parsed["officialSetting"]["at"].get<std::uint64_t>()) +
                      ",\n    \"status\": \"applied\"\n  },\n  \"proxy\": {\n    \"at\": " + std::to_string(at) +
                      ",\n    \"status\": \"failed\"\n  }\n}");
  // The next launch's "proxy" starts afresh; a file that is not an object is started over too.
  write_launch_diagnostics(context, "proxy", "applied");
  EXPECT_EQ(json::parse(read_file(file)).size(), 1u);
  write_file(file, "[1,2]");
  write_launch_diagnostics(context, "officialSetting", "applied");
  EXPECT_EQ(json::parse(read_file(file)).size(), 1u);
}

TEST_F(LocaleProxy, DiagnosticsWrittenByTwoThreadsAtOnceLoseNoEntry) {
  const fs::path file = wrenlow() / "chatgpt-launch-diagnostics.json";
  for (int round = 0; round < 20; ++round) {
    write_launch_diagnostics(context, "proxy", "applied");
    std::thread a([&] { write_launch_diagnostics(context, "officialSetting", "applied"); });
    std::thread b([&] { write_launch_diagnostics(context, "other", "seen"); });
    a.join();
    b.join();
    const json written = json::parse(read_file(file));
    ASSERT_EQ(written.size(), 3u) << written.dump();
  }
}

}  // namespace
}  // namespace wrenlow::chatgpt
