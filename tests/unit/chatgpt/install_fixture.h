// The install and update commands end to end: two releases built once per test process and served
// by the fake mirror through the real curl, a private LOCALAPPDATA, the command table, and the
// progress events as the page receives them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "chatgpt/install_flow.h"
#include "chatgpt/managed_install.h"
#include "chatgpt_fixture.h"
#include "fakes/mirror/curl_environment.h"
#include "fakes/mirror/fake_mirror.h"
#include "fakes/releases/chatgpt_release.h"
#include "packages/app_version.h"
#include "shortcut_double.h"
#include "unit/app/command_harness.h"

namespace wrenlow::chatgpt::testing {

using wrenlow_test::BuiltRelease;
using wrenlow_test::FakeMirror;
using wrenlow_test::ReleaseRecipe;

inline const wrenlow_test::CurlEnvironment& curl_environment() { return wrenlow_test::curl_environment(); }

// The releases every test of the process shares, built on first use.
class Releases {
 public:
  static Releases& get() {
    static Releases releases;
    return releases;
  }
  const BuiltRelease& older() { return built(0); }  // 26.1.0
  const BuiltRelease& newer() { return built(1); }  // 26.2.0
  // Another package name in the identity, else like newer().
  const BuiltRelease& foreign() { return built(2); }
  // Like newer(), with the app.asar damaged after packing.
  const BuiltRelease& flipped_byte() { return built(3); }
  const BuiltRelease& flipped_byte_rehashed() { return built(4); }

 private:
  const BuiltRelease& built(int which) {
    std::lock_guard lock(mutex_);
    if (!releases_[which]) {
      ReleaseRecipe recipe;
      if (which == 0) {
        recipe.app_version = "26.1.0";
        recipe.package_version = "26.1.0.0";
      }
      if (which == 2) recipe.package_name = "Other.App";
      if (which == 3) recipe.asar_damage = wrenlow_test::AsarDamage::FlippedByte;
      if (which == 4) recipe.asar_damage = wrenlow_test::AsarDamage::FlippedByteRehashed;
      releases_[which] =
          std::make_unique<BuiltRelease>(wrenlow_test::build_release(folder_.path() / std::to_string(which), recipe));
    }
    return *releases_[which];
  }
  std::mutex mutex_;
  wrenlow::testing::TempFolder folder_;
  std::unique_ptr<BuiltRelease> releases_[5];
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WRENLOW_REQUIRE_CURL();
    WRENLOW_REQUIRE_RELEASE_TOOLS();
    (void)curl_environment();
    mirror = std::make_unique<FakeMirror>(curl_environment().ca());
    ChatGptContext& c = f.context;
    c.mirror = mirror->url("");
    c.redetect_interval = std::chrono::milliseconds(1);
    c.diagnostics = [this](std::string_view line) {
      std::lock_guard lock(diagnostics_mutex);
      diagnostics.emplace_back(line);
    };
    // The library's own MSIX route, which cannot register anything without PowerShell.
    f.msix_route->windows = library_msix_route(c.window_registry);
    // Shortcuts through the PowerShell double; the language preferences under a private APPDATA.
    shortcuts = std::make_unique<ShortcutDouble>(f.folder.path());
    shortcuts->add_to(f.variables);
    harness.app->on_emit = [this](std::string_view name, const std::string& payload) { progress(name, payload); };
  }

  // One event of a run: each install phase goes to `on_phase`.
  void progress(std::string_view name, const std::string& payload) const {
    if (name == kInstallProgressEvent && on_phase) on_phase(nlohmann::json::parse(payload)["phase"].get<std::string>());
  }

  // The context as the command table gets it, then one call.
  app::testing::Answer call(const std::string& name, const nlohmann::json& args) {
    harness.services.chatgpt = f.context;
    return harness.call(name, args.dump());
  }

  std::vector<Event> events() const {
    std::vector<Event> all;
    for (const auto& [name, payload] : harness.app->emitted()) all.push_back({name, nlohmann::json::parse(payload)});
    return all;
  }

  fs::path package_file(const BuiltRelease& release) const {
    return f.local() / "Wrenlow" / "downloads" / (release.recipe.moniker() + "-x64.msix");
  }

  // A portable copy of the release at the folder, as an earlier install left it.
  void install_copy(const BuiltRelease& release, const fs::path& folder) {
    auto done = install_portable_copy(release.file, folder);
    ASSERT_TRUE(done.ok()) << packages::display_package_error(done.error());
  }

  // The portable attempts of the runs through the command table, each announced by its phase.
  int portable_installs() const {
    int attempts = 0;
    for (const Event& e : events())
      if (e.name == kInstallProgressEvent && e.payload["phase"] == "installing-portable") ++attempts;
    return attempts;
  }
  // The root of each shortcut repair, oldest first.
  std::vector<fs::path> shortcut_roots() const { return shortcuts->roots(); }

  std::vector<FakeMirror::Request> package_gets() const { return mirror->requests_for("/latest/win-x64"); }

  ContextFixture f;
  std::unique_ptr<FakeMirror> mirror;
  app::testing::Harness harness;
  std::unique_ptr<ShortcutDouble> shortcuts;
  // Sees the phase of each install event, as it is sent.
  std::function<void(const std::string& phase)> on_phase;
  std::mutex diagnostics_mutex;
  std::vector<std::string> diagnostics;
};

}  // namespace wrenlow::chatgpt::testing
