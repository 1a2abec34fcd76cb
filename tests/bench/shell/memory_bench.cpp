// Memory of the desktop program idle on its login page, beside a bare WebKitGTK window showing the
// same page. Each is started alone with fresh data folders and left idle; then the proportional
// set size (PSS) of its process and of every process it started (the web view's helpers) is
// summed, and so are its resident pages counted once each.
//
//   wrenlow_shell_memory_bench [--program PATH] [--bare PATH] [--idle-seconds N] [--screenshots DIR]
//
// Needs a display: run it under scripts/with-test-services. --screenshots saves the screen of each
// (ImageMagick's `import`) so the two looks can be compared.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
};

std::vector<Process> process_table() {
  std::vector<Process> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    Process p;
    rest >> state >> p.parent;
    if (state == 'Z') continue;
    p.pid = std::stoi(name);
    p.name = stat.substr(open + 1, close - open - 1);
    out.push_back(p);
  }
  return out;
}

// The process and all its descendants.
std::vector<Process> tree_of(pid_t root) {
  const std::vector<Process> all = process_table();
  std::map<pid_t, pid_t> parent;
  for (const Process& p : all) parent[p.pid] = p.parent;
  std::vector<Process> out;
  for (const Process& p : all) {
    for (pid_t up = p.pid; up > 1;) {
      if (up == root) {
        out.push_back(p);
        break;
      }
      auto it = parent.find(up);
      if (it == parent.end()) break;
      up = it->second;
    }
  }
  return out;
}

// PSS of one process in kB; 0 when it is gone.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
  return 0;
}

// The physical pages the processes have resident, each counted once however many of them map it:
// what the tree costs on a machine where nothing else maps the same libraries, which is what the
// PSS sum comes to there too. Unlike PSS it does not drop when unrelated processes (another
// WebKit program) happen to map the same files. Needs the page frame numbers, so root.
long distinct_resident_kb(const std::vector<Process>& tree) {
  std::unordered_set<std::uint64_t> frames;
  for (const Process& p : tree) {
    const std::string base = "/proc/" + std::to_string(p.pid);
    std::ifstream maps(base + "/maps");
    const int pagemap = ::open((base + "/pagemap").c_str(), O_RDONLY);
    if (pagemap < 0) continue;
    std::vector<std::uint64_t> entries(4096);
    std::string line;
    while (std::getline(maps, line)) {
      std::uint64_t from = 0, to = 0;
      if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &from, &to) != 2) continue;
      if (line.find("[vsyscall]") != std::string::npos) continue;
      for (std::uint64_t page = from / 4096; page < to / 4096;) {
        const std::uint64_t n = std::min<std::uint64_t>(entries.size(), to / 4096 - page);
        const ssize_t got = ::pread(pagemap, entries.data(), n * 8, static_cast<off_t>(page * 8));
        if (got <= 0) break;
        for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(got) / 8; ++i) {
          const std::uint64_t e = entries[i];
          const std::uint64_t frame = e & ((1ull << 55) - 1);
          if ((e >> 63) != 0 && frame != 0) frames.insert(frame);
        }
        page += static_cast<std::uint64_t>(got) / 8;
      }
    }
    ::close(pagemap);
  }
  return static_cast<long>(frames.size() * 4);
}

struct Measured {
  bool ok = false;
  double pss_mb = 0;
  double distinct_mb = 0;
  std::string parts;  // PSS per process name
};

void end_tree(pid_t root) {
  std::vector<Process> tree = tree_of(root);
  ::kill(root, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(root, &status, WNOHANG) == root) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (i == 60) ::kill(root, SIGKILL);
  }
  for (const Process& p : tree)
    if (p.pid != root) ::kill(p.pid, SIGKILL);
}

bool screenshot(const std::string& file) {
  pid_t pid = 0;
  std::vector<std::string> words = {"import", "-window", "root", file};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Measured measure(const std::string& label, const std::string& program, int idle_seconds,
                 const std::string& screenshot_file) {
  Measured m;
  char tmpl[] = "/tmp/wrenlow-memory-XXXXXX";
  if (!::mkdtemp(tmpl)) return m;
  const fs::path data = tmpl;
  // Fresh folders for the program's web storage, and for WebKit's own defaults in the bare window.
  ::setenv("LOCALAPPDATA", (data / "local").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);

  pid_t pid = 0;
  std::string path = program;
  char* args[] = {path.data(), nullptr};
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) {
    std::cerr << "cannot start " << program << "\n";
    return m;
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) {
    std::cerr << label << " ended before it was measured (another instance running?)\n";
    fs::remove_all(data);
    return m;
  }
  std::map<std::string, long> by_name;
  long total = 0;
  const std::vector<Process> tree = tree_of(pid);
  const long distinct = distinct_resident_kb(tree);
  for (const Process& p : tree) {
    const long kb = pss_kb(p.pid);
    by_name[p.pid == pid ? label : p.name] += kb;
    total += kb;
  }
  if (!screenshot_file.empty() && !screenshot(screenshot_file))
    std::cerr << "no screenshot of " << label << " (is ImageMagick's import installed?)\n";
  end_tree(pid);
  fs::remove_all(data);

  m.ok = total > 0;
  m.pss_mb = total / 1024.0;
  m.distinct_mb = distinct / 1024.0;
  std::ostringstream parts;
  for (const auto& [name, kb] : by_name) parts << (parts.tellp() > 0 ? ", " : "") << name << " " << kb / 1024 << " MB";
  m.parts = parts.str();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = WRENLOW_DEFAULT_DESKTOP_PROGRAM;
  std::string bare = WRENLOW_DEFAULT_BARE_WINDOW;
  std::string screenshots;
  int idle_seconds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--program")
      program = argv[i + 1];
    else if (flag == "--bare")
      bare = argv[i + 1];
    else if (flag == "--idle-seconds")
      idle_seconds = std::atoi(argv[i + 1]);
    else if (flag == "--screenshots")
      screenshots = argv[i + 1];
  }
  if (!std::getenv("DISPLAY")) {
    std::cerr << "no DISPLAY: run under scripts/with-test-services\n";
    return 1;
  }
  ::setenv("WRENLOW_TEST_INSTANCE_SCOPE", ("bench-" + std::to_string(::getpid())).c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!screenshots.empty()) fs::create_directories(screenshots);
  auto shot = [&](const char* name) { return screenshots.empty() ? std::string() : screenshots + "/" + name; };

  const Measured own = measure("wrenlow", program, idle_seconds, shot("wrenlow.png"));
  const Measured base = measure("bare window", bare, idle_seconds, shot("bare.png"));
  if (!own.ok || !base.ok) return 1;
  std::printf("memory idle on the login page for %d s: the process and every process it started\n", idle_seconds);
  std::printf("                         PSS        resident pages counted once\n");
  std::printf("  wrenlow                %7.1f MB  %7.1f MB   PSS by process: %s\n", own.pss_mb, own.distinct_mb,
              own.parts.c_str());
  std::printf("  bare WebKitGTK window  %7.1f MB  %7.1f MB   PSS by process: %s\n", base.pss_mb, base.distinct_mb,
              base.parts.c_str());
  std::printf("  wrenlow / bare window  %7.2f     %7.2f\n", own.pss_mb / base.pss_mb,
              own.distinct_mb / base.distinct_mb);
  return 0;
}
