// Runs the real Codex CLI (the test-only npm install under tests/peers) against a Codex home.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wrenlow::testing {

struct CodexRun {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The CLI's launcher, or none when the peers are not installed.
std::optional<std::filesystem::path> codex_cli();

// Whether the tests run under CI (CI=true), where every peer is installed by the bootstrap and a
// missing one is a failure, never a reason to skip.
bool running_under_ci();

// Writes `config.toml` into `home` so that `provider_id` is the model provider and it is served by
// `base_url` (a fake Responses API).
void write_codex_config(const std::filesystem::path& home, const std::string& provider_id, const std::string& base_url);

// A CLI run going on in the background.
struct CodexProcess {
  int pid = -1;
  std::filesystem::path out_path, err_path;
};

// `codex <args...>` with CODEX_HOME=home, HOME=home, the working folder `workdir`, no input.
CodexProcess start_codex(const std::filesystem::path& home, const std::filesystem::path& workdir,
                         const std::vector<std::string>& args);
// Waits for a started run (killing it and its helpers after `limit`) and collects its output.
CodexRun wait_codex(const CodexProcess& process, std::chrono::seconds limit = std::chrono::seconds(120));

CodexRun run_codex(const std::filesystem::path& home, const std::filesystem::path& workdir,
                   const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace wrenlow::testing
