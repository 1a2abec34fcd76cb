// The fake ChatGPT app. It reads "fake-app.json" beside its own executable:
//   {"windows": [{"class": "...", "visible": true, "owner": 0, "iconic": false, "delay_ms": 0,
//                 "children": [{"text": "...", "hung": false}]}],
//    "obey_close": true,        close requests to its windows end it (with exit code 0)
//    "exit_after_ms": 1000,     ends by itself after this long, with "exit_code"
//    "exit_code": 0,
//    "exit_signal": false,      ends by SIGKILL instead of an exit code
//    "respawn": false}          when it ends by a close request, it first starts a new copy of
//                               itself (which does not respawn again)
// Every start appends one line to "launches.jsonl" beside it: {"pid", "argv", "env"}. Windows
// are written to the registry folder named by WRENLOW_APP_WINDOW_REGISTRY, in the form
// platform/app_windows.h describes; the program under test is given the same folder.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

fs::path self_path() { return fs::read_symlink("/proc/self/exe"); }

void write_atomically(const fs::path& target, const std::string& text) {
  fs::path tmp = target;
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(tmp, target);
}

std::uint64_t window_id(int index) { return static_cast<std::uint64_t>(::getpid()) * 100 + index + 1; }

void register_window(const fs::path& registry, int index, const json& w) {
  std::string text = "pid " + std::to_string(::getpid()) + "\n";
  text += "class " + w.value("class", std::string("Chrome_WidgetWin_1")) + "\n";
  text += std::string("visible ") + (w.value("visible", true) ? "1" : "0") + "\n";
  text += "owner " + std::to_string(w.value("owner", 0ULL)) + "\n";
  text += std::string("iconic ") + (w.value("iconic", false) ? "1" : "0") + "\n";
  for (const auto& child : w.value("children", json::array())) {
    if (child.value("hung", false)) {
      text += "hung\n";
    } else {
      text += "child " + child.value("text", std::string()) + "\n";
    }
  }
  write_atomically(registry / (std::to_string(window_id(index)) + ".window"), text);
}

void remove_windows(const fs::path& registry, int count) {
  std::error_code ec;
  for (int i = 0; i < count; ++i) {
    fs::remove(registry / (std::to_string(window_id(i)) + ".window"), ec);
    fs::remove(registry / (std::to_string(window_id(i)) + ".close"), ec);
  }
}

void respawn(char** argv) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("FAKE_CHATGPT_GENERATION=", 0) != 0) env_text.emplace_back(*e);
  }
  env_text.emplace_back("FAKE_CHATGPT_GENERATION=2");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  std::string self = self_path().string();
  posix_spawn(&pid, self.c_str(), nullptr, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = self_path().parent_path();
  json scenario = json::object();
  if (std::ifstream in(dir / "fake-app.json"); in) scenario = json::parse(in, nullptr, false);
  if (scenario.is_discarded()) scenario = json::object();

  json record = {{"pid", ::getpid()}, {"argv", json::array()}, {"env", json::object()}};
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) record["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  {
    std::ofstream out(dir / "launches.jsonl", std::ios::binary | std::ios::app);
    out << record.dump() << "\n";
  }

  const char* registry_env = std::getenv("WRENLOW_APP_WINDOW_REGISTRY");
  const fs::path registry = registry_env ? fs::path(registry_env) : fs::path();
  const json windows = scenario.value("windows", json::array());
  const bool obey_close = scenario.value("obey_close", true);
  const bool may_respawn = scenario.value("respawn", false) && !std::getenv("FAKE_CHATGPT_GENERATION");
  const auto start = std::chrono::steady_clock::now();
  std::vector<bool> shown(windows.size(), false);

  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!registry.empty()) {
      for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!shown[i] && elapsed >= windows[i].value("delay_ms", 0LL)) {
          register_window(registry, static_cast<int>(i), windows[i]);
          shown[i] = true;
        }
      }
      bool close_requested = false;
      for (std::size_t i = 0; i < windows.size(); ++i) {
        if (shown[i] && fs::exists(registry / (std::to_string(window_id(static_cast<int>(i))) + ".close")))
          close_requested = true;
      }
      if (close_requested && obey_close) {
        if (may_respawn) respawn(argv);
        remove_windows(registry, static_cast<int>(windows.size()));
        return 0;
      }
    }
    if (scenario.contains("exit_after_ms") && elapsed >= scenario["exit_after_ms"].get<long long>()) {
      if (!registry.empty()) remove_windows(registry, static_cast<int>(windows.size()));
      if (scenario.value("exit_signal", false)) ::raise(SIGKILL);
      return scenario.value("exit_code", 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
