// How the WeChat worker runs the Codex tool: built once per bridge run and copied into every
// app-server connection.
#pragma once

#include <filesystem>
#include <string>

namespace wrenlow::connect {

struct CodexRunConfig {
  std::string codex_path;              // a bare command name or a path; may be empty
  std::filesystem::path work_dir;      // the bridge's working folder
  std::filesystem::path codex_home;    // the bridge's own Codex home
  std::string model;                   // may be empty
  std::string sandbox;                 // "danger-full-access" as the bridge builds it
};

}  // namespace wrenlow::connect
