#include "integration/codex_home/threads/codex_cli.h"
#include "codex_home/common/codex_home_layout.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include "base/path_text.h"

extern char** environ;

namespace wrenlow::testing {
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<fs::path> codex_cli() {
  const char* source = std::getenv("WRENLOW_SOURCE_DIR");
  if (!source) return std::nullopt;
  const fs::path launcher = path_from_utf8(source) / "tests/peers/node_modules/.bin/codex";
  std::error_code ec;
  if (!fs::exists(launcher, ec)) return std::nullopt;
  return launcher;
}

bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

void write_codex_config(const fs::path& home, const std::string& provider_id, const std::string& base_url) {
  std::ofstream out(home / codex_home::CodexHomeLayout::kConfigToml, std::ios::binary | std::ios::trunc);
  out << "model = \"gpt-test\"\n"
      << "model_provider = \"" << provider_id << "\"\n\n"
      << "[model_providers." << provider_id << "]\n"
      << "name = \"" << provider_id << "\"\n"
      << "base_url = \"" << base_url << "\"\n"
      << "wire_api = \"responses\"\n"
      << "env_key = \"WRENLOW_FAKE_PROVIDER_KEY\"\n";
}

CodexProcess start_codex(const fs::path& home, const fs::path& workdir, const std::vector<std::string>& args) {
  CodexProcess process;
  const auto cli = codex_cli();
  if (!cli) return process;
  static int runs = 0;
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(runs++);
  process.out_path = workdir / (".codex-run-out-" + tag);
  process.err_path = workdir / (".codex-run-err-" + tag);

  std::vector<std::string> argv_text{path_to_utf8(*cli)};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("CODEX_HOME=") || entry.starts_with("HOME=") || entry.starts_with("OPENAI_") ||
        entry.starts_with("CODEX_")) {
      continue;
    }
    env_text.emplace_back(entry);
  }
  env_text.push_back("CODEX_HOME=" + path_to_utf8(home));
  env_text.push_back("HOME=" + path_to_utf8(home));
  env_text.push_back("WRENLOW_FAKE_PROVIDER_KEY=test-key");
  env_text.push_back("NO_COLOR=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, process.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, process.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == 0) process.pid = pid;
  return process;
}

CodexRun wait_codex(const CodexProcess& process, std::chrono::seconds limit) {
  CodexRun run;
  if (process.pid < 0) return run;
  run.started = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      ::kill(-process.pid, SIGKILL);
      ::waitpid(process.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The CLI's helpers live in its process group; none may outlive the run.
  ::kill(-process.pid, SIGKILL);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = slurp(process.out_path);
  run.err = slurp(process.err_path);
  std::error_code ec;
  fs::remove(process.out_path, ec);
  fs::remove(process.err_path, ec);
  return run;
}

CodexRun run_codex(const fs::path& home, const fs::path& workdir, const std::vector<std::string>& args,
                   std::chrono::seconds limit) {
  return wait_codex(start_codex(home, workdir, args), limit);
}

}  // namespace wrenlow::testing
