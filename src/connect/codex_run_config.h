// How the WeChat worker runs the Codex tool: built once per bridge run and copied into every
// app-server connection.
#pragma once

#include <filesystem>
#include <string>

namespace wrenlow::connect {

struct CodexRunConfig {
  std::string codex_path;
  std::filesystem::path work_dir;
  // The bridge's own Codex home, never the user's.
  std::filesystem::path codex_home;
  std::string model;
  // Always "danger-full-access" for the bridge's runs, whatever the settings hold.
  std::string sandbox;

  bool operator==(const CodexRunConfig&) const = default;
};

}  // namespace wrenlow::connect
