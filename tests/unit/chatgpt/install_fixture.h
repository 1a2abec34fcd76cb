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
#include "chatgpt/managed_install.h"
#include "chatgpt_fixture.h"
#include "fakes/mirror/curl_environment.h"
#include "fakes/mirror/fake_mirror.h"
#include "fakes/releases/chatgpt_release.h"
#include "packages/app_version.h"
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
    // The library's own portable install, watched.
    c.package.install_portable = [this, install = library_package_operations().install_portable](
                                     const fs::path& package, const fs::path& folder) {
      ++portable_installs;
      if (before_portable_install) before_portable_install(folder);
      return install(package, folder);
    };
    // Shortcuts and language preferences are the system's (PowerShell, the user's profile).
    c.package.repair_portable_shortcuts = [this](const fs::path& root) -> packages::PackageStatus {
      shortcut_roots.push_back(root);
      return Ok{};
    };
    c.package.configure_app_locale = [](const packages::InstalledWindowsCodex&) -> packages::PackageStatus {
      return Ok{};
    };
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
    auto done = f.context.package.install_portable(release.file, folder);
    ASSERT_TRUE(done.ok()) << packages::display_package_error(done.error());
    portable_installs = 0;
  }

  std::vector<FakeMirror::Request> package_gets() const { return mirror->requests_for("/latest/win-x64"); }

  ContextFixture f;
  std::unique_ptr<FakeMirror> mirror;
  app::testing::Harness harness;
  int portable_installs = 0;
  std::function<void(const fs::path&)> before_portable_install;
  std::vector<fs::path> shortcut_roots;
  std::mutex diagnostics_mutex;
  std::vector<std::string> diagnostics;
};

}  // namespace wrenlow::chatgpt::testing
