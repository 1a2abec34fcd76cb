// Starts the desktop program with a fresh data folder, lets window "main" sit idle, and prints the
// resident memory of the desktop process, and of it together with the web view's helper processes.
//
//   wrenlow_shell_memory_bench [--program PATH] [--idle-seconds N]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// VmRSS of a process in kB; 0 when it is gone.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

long tree_rss_kb(pid_t root) {
  const auto p = parents();
  long total = 0;
  for (const auto& [pid, ppid] : p) {
    for (pid_t up = pid; up > 1;) {
      if (up == root) {
        total += rss_kb(pid);
        break;
      }
      auto it = p.find(up);
      if (it == p.end()) break;
      up = it->second;
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = WRENLOW_DEFAULT_DESKTOP_PROGRAM;
  int idle_seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--program") program = argv[i + 1];
    else if (flag == "--idle-seconds") idle_seconds = std::atoi(argv[i + 1]);
  }
  if (!std::getenv("DISPLAY")) {
    std::cerr << "no DISPLAY: run under scripts/with-test-services\n";
    return 1;
  }
  char tmpl[] = "/tmp/wrenlow-memory-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  ::setenv("LOCALAPPDATA", tmpl, 1);
  ::setenv("WRENLOW_TEST_INSTANCE_SCOPE", ("bench-" + std::to_string(::getpid())).c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  pid_t pid = 0;
  char* args[] = {program.data(), nullptr};
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) {
    std::cerr << "cannot start " << program << "\n";
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const long own = rss_kb(pid);
  const long all = tree_rss_kb(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove_all(tmpl);
  if (own == 0) {
    std::cerr << "the desktop process ended before it was measured\n";
    return 1;
  }
  std::printf("desktop process resident memory (window open, idle %d s): %.1f MB\n", idle_seconds, own / 1024.0);
  std::printf("with the web view's helper processes: %.1f MB\n", all / 1024.0);
  return 0;
}
