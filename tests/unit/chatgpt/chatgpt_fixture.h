// A ChatGPT-app context over a private LOCALAPPDATA, with detection doubles a test fills in.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "chatgpt/chatgpt_context.h"
#include "fakes/msix_route/fake_msix_route.h"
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

class ContextFixture {
 public:
  ContextFixture() {
    variables["LOCALAPPDATA"] = path_to_utf8(local());
    context.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = variables.find(std::string(name));
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    // Portable copies are the folders a test registered, the package is what it set.
    context.package.detect_portable_install =
        [this](const fs::path& root) -> std::optional<packages::InstalledWindowsCodex> {
      detect_calls.push_back(root);
      auto it = portable_copies.find(path_to_utf8(root));
      if (it == portable_copies.end()) return std::nullopt;
      return it->second;
    };
    context.msix = msix_route;
    context.package.portable_resources_verified = [this](const packages::InstalledWindowsCodex& install) {
      return install.source == "portable" && verified;
    };
  }

  fs::path local() const { return folder.path() / "Local"; }
  fs::path root() const { return local() / "Programs" / "Wrenlow" / "ChatGPT"; }
  fs::path record_file() const { return local() / "Wrenlow" / "windows-chatgpt-install.json"; }

  void add_portable(const fs::path& path, const std::string& version) {
    portable_copies[path_to_utf8(path)] = install_of(path, version, "portable");
  }

  wrenlow::testing::TempFolder folder;
  std::map<std::string, std::string> variables;
  std::map<std::string, packages::InstalledWindowsCodex> portable_copies;
  std::shared_ptr<wrenlow_test::FakeMsixRoute> msix_route = std::make_shared<wrenlow_test::FakeMsixRoute>();
  // The registered package and how often it was asked for.
  std::optional<packages::InstalledWindowsCodex>& msix = msix_route->registered;
  bool verified = true;
  std::vector<fs::path> detect_calls;
  int& msix_queries = msix_route->queries;
  ChatGptContext context;
};

}  // namespace wrenlow::chatgpt::testing
