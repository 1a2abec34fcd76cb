// A full install of a large ChatGPT release from the loopback mirror (download, size, digest and
// identity checks, the portable copy, the re-detection, the record) against the bare tools on the
// same package: "curl -o" and "unzip". Prints both times and their ratio (goal: at most 1.3).
//
//   chatgpt_install_bench [megabytes] [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "chatgpt/install_flow.h"
#include "fakes/mirror/curl_environment.h"
#include "fakes/mirror/fake_mirror.h"
#include "fakes/powershell/fake_powershell_place.h"
#include "fakes/releases/chatgpt_release.h"
#include "platform/process.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace chatgpt = wrenlow::chatgpt;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The plain tools run without the library's runner: spawned and waited for directly.
void run_tool(std::vector<std::string> all) {
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s cannot start\n", all[0].c_str());
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", all[0].c_str());
    std::exit(1);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Every step is the library's; the shortcuts' PowerShell is the test double, under the WINDIR
// given here, and the app's language preferences go under a roaming folder beside LOCALAPPDATA.
chatgpt::ChatGptContext context_for(const fs::path& local, const fs::path& windir, const std::string& mirror) {
  chatgpt::ChatGptContext context;
  const std::string local_text = wrenlow::path_to_utf8(local);
  const std::string roaming_text = wrenlow::path_to_utf8(local / "Roaming");
  const std::string windir_text = wrenlow::path_to_utf8(windir);
  context.environment = [=](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return local_text;
    if (name == "APPDATA") return roaming_text;
    if (name == "WINDIR") return windir_text;
    return std::nullopt;
  };
  context.mirror = mirror;
  context.diagnostics = [](std::string_view) {};
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  const auto& environment = wrenlow_test::curl_environment();
  wrenlow::platform::ignore_broken_pipe_signal();
  const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  if (const std::string missing = wrenlow_test::release_tools_missing(); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 1;
  }

  std::string pattern = (fs::temp_directory_path() / "wrenlow-install-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  wrenlow_test::ReleaseRecipe recipe;
  recipe.padding_bytes = megabytes * 1000 * 1000;
  const wrenlow_test::BuiltRelease release = wrenlow_test::build_release(dir / "release", recipe);
  wrenlow_test::FakeMirror mirror(environment.ca());
  wrenlow_test::publish(mirror, release);
  const std::string url = mirror.url("/latest/win-x64");
  const wrenlow_test::FakePowerShellPlace powershell(dir / "Windows");
  powershell.answer(
      {{"start_menu_shortcut", nlohmann::json::object()}, {"desktop_shortcut", nlohmann::json::object()}});

  std::vector<double> installs;
  std::vector<double> bare;
  for (int round = 0; round < rounds; ++round) {
    const fs::path local = dir / ("local-" + std::to_string(round));
    fs::create_directories(local);
    fs::create_directories(local / "Roaming");
    const chatgpt::ChatGptContext context = context_for(local, powershell.windir(), mirror.url(""));
    auto start = Clock::now();
    auto installed = chatgpt::install_or_update_chatgpt(context, {}, "bench", false, std::nullopt);
    installs.push_back(seconds_since(start));
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
      return 1;
    }
    fs::remove_all(local);

    const fs::path plain = dir / ("plain-" + std::to_string(round));
    fs::create_directories(plain);
    start = Clock::now();
    run_tool({"curl", "-sS", "-o", (plain / "package.msix").string(), url});
    run_tool({"unzip", "-q", "-o", (plain / "package.msix").string(), "-d", (plain / "out").string()});
    bare.push_back(seconds_since(start));
    fs::remove_all(plain);
  }
  fs::remove_all(dir);

  const double install = median(installs);
  const double tools = median(bare);
  std::printf("package: %.1f MB, rounds: %d\n", static_cast<double>(release.size) / 1e6, rounds);
  std::printf("full install (median):       %.3f s\n", install);
  std::printf("curl -o + unzip (median):    %.3f s\n", tools);
  std::printf("ratio install / bare tools:  %.2f (goal <= 1.3)\n", install / tools);
  return 0;
}
