// A Codex home for the scripted app-server: the scenario it plays, the lines it received.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connect/codex_run_config.h"

namespace wrenlow::connect::testing {

class ScriptedHome {
 public:
  ScriptedHome();
  ~ScriptedHome();
  ScriptedHome(const ScriptedHome&) = delete;
  ScriptedHome& operator=(const ScriptedHome&) = delete;

  // The scenario of the app-server (and of an exec run).
  void script(const nlohmann::json& steps) const;
  void script_exec(const nlohmann::json& steps) const;

  // A run configuration whose program is the scripted app-server.
  CodexRunConfig config() const;
  const std::filesystem::path& dir() const { return dir_; }

  // The lines the app-server received, parsed, in order; and the exec runs' argument lists.
  std::vector<nlohmann::json> received() const;
  std::vector<nlohmann::json> exec_runs() const;

 private:
  std::filesystem::path dir_;
};

// The first two steps of every scenario: "initialize" answered.
nlohmann::json initialized_then(nlohmann::json steps);

}  // namespace wrenlow::connect::testing
