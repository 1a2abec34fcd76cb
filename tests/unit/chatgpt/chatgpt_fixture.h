// A ChatGPT-app context over a private LOCALAPPDATA and an in-memory package registration; the
// portable copies a test puts in place are real ones of test-built releases.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "chatgpt/chatgpt_context.h"
#include "chatgpt/install_flow.h"
#include "fakes/app_windows/fake_app_windows.h"
#include "fakes/msix_route/fake_msix_route.h"
#include "fakes/releases/chatgpt_release.h"
#include "support/temp_folder.h"

namespace wrenlow::chatgpt::testing {

namespace fs = std::filesystem;

inline packages::InstalledWindowsCodex install_of(const fs::path& path, std::string version, std::string source) {
  packages::InstalledWindowsCodex install;
  install.path = path_to_utf8(path);
  install.version = std::move(version);
  install.source = std::move(source);
  return install;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A release of the default recipe with another app version, built once per test process.
inline const wrenlow_test::BuiltRelease& release_of_app_version(const std::string& version) {
  static std::mutex mutex;
  static wrenlow::testing::TempFolder folder;
  static std::map<std::string, wrenlow_test::BuiltRelease> built;
  std::lock_guard lock(mutex);
  auto it = built.find(version);
  if (it == built.end()) {
    wrenlow_test::ReleaseRecipe recipe;
    recipe.app_version = version;
    it = built.emplace(version, wrenlow_test::build_release(folder.path() / version, recipe)).first;
  }
  return it->second;
}

class ContextFixture {
 public:
  // The app's windows are those in `windows`; without, there are none.
  explicit ContextFixture(const platform::WindowRegistry& windows = {})
      : app_windows(std::make_shared<wrenlow_test::FakeAppWindows>(windows)), context(windows) {
    variables["LOCALAPPDATA"] = path_to_utf8(local());
    context.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = variables.find(std::string(name));
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    context.msix = msix_route;
    context.windows = app_windows;
  }

  fs::path local() const { return folder.path() / "Local"; }
  fs::path root() const { return local() / "Programs" / "Wrenlow" / "ChatGPT"; }
  fs::path record_file() const { return local() / "Wrenlow" / "windows-chatgpt-install.json"; }

  // A portable copy of a release with the app version at the folder, as the library installs it.
  // Callers require the release tools first.
  void add_portable(const fs::path& path, const std::string& version) {
    auto copy = install_portable_copy(release_of_app_version(version).file, path);
    ASSERT_TRUE(copy.ok() && copy.value().success) << path_to_utf8(path);
  }

  wrenlow::testing::TempFolder folder;
  std::map<std::string, std::string> variables;
  std::shared_ptr<wrenlow_test::FakeMsixRoute> msix_route = std::make_shared<wrenlow_test::FakeMsixRoute>();
  // The registered package and how often it was asked for.
  std::optional<packages::InstalledWindowsCodex>& msix = msix_route->registered;
  int& msix_queries = msix_route->queries;
  std::shared_ptr<wrenlow_test::FakeAppWindows> app_windows;
  ChatGptContext context;
};

}  // namespace wrenlow::chatgpt::testing
