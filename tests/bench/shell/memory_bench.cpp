// Memory of the desktop program idle on its signed-in home screen, beside a bare WebKitGTK window
// showing the same page. A stage (logged_in_stage.py) first starts the tests' fake world, signs a
// seeded account in through the program's page as a user does and waits until the home screen is
// ready; the program, ended, has then stored its session where it reads it at start. The program
// is then started on its own, not driven, so it opens signed in, and left idle; the bare window
// gets the same session in the page's local storage. For each, the proportional set size (PSS) of
// its process and of every process it started (the web view's helpers) is summed, and so are its
// resident pages counted once each.
//
//   wrenlow_shell_memory_bench [--program PATH] [--bare PATH] [--build DIR] [--stage PATH]
//                              [--idle-seconds N] [--screenshots DIR]
//
// --build: the test build whose fake world and settings the stage uses (the one this bench was
// built in). The stage brings its own display, session bus and keyring; both are measured there.
// --screenshots saves the screen of each (ImageMagick's `import`) so the two looks can be compared.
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

bool screenshot(const std::string& display, const std::string& file) {
  pid_t pid = 0;
  std::vector<std::string> words = {"import", "-display", display, "-window", "root", file};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The environment as NAME=VALUE texts for posix_spawn.
using Environment = std::vector<std::string>;

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The environment the stage gave the program: NUL-separated NAME=VALUE texts.
Environment read_environment(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Environment out;
  for (std::string entry; std::getline(in, entry, '\0');)
    if (!entry.empty()) out.push_back(entry);
  return out;
}

void set_variable(Environment& env, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  env.push_back(prefix + value);
}

std::string variable(const Environment& env, const std::string& name) {
  const std::string prefix = name + "=";
  for (const std::string& e : env)
    if (e.starts_with(prefix)) return e.substr(prefix.size());
  return {};
}

Measured measure(const std::string& label, std::vector<std::string> args, Environment env, int idle_seconds,
                 const std::string& screenshot_file) {
  Measured m;
  pid_t pid = 0;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    std::cerr << "cannot start " << args[0] << "\n";
    return m;
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) {
    std::cerr << label << " ended before it was measured (another instance running?)\n";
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
  if (!screenshot_file.empty() && !screenshot(variable(env, "DISPLAY"), screenshot_file))
    std::cerr << "no screenshot of " << label << " (is ImageMagick's import installed?)\n";
  end_tree(pid);

  m.ok = total > 0;
  m.pss_mb = total / 1024.0;
  m.distinct_mb = distinct / 1024.0;
  std::ostringstream parts;
  for (const auto& [name, kb] : by_name) parts << (parts.tellp() > 0 ? ", " : "") << name << " " << kb / 1024 << " MB";
  m.parts = parts.str();
  return m;
}

// The stage: it runs until its standard input closes, and then ends the world it started.
struct Stage {
  pid_t pid = 0;
  int input = -1;

  ~Stage() {
    if (input >= 0) ::close(input);
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
};

// Starts the stage and waits for its "ready" line: by then the program has signed in, reached its
// home screen and ended, and `data` holds program.env and session.json.
bool start_stage(Stage& stage, std::vector<std::string> args) {
  int to_stage[2], from_stage[2];
  if (::pipe(to_stage) != 0) return false;
  if (::pipe(from_stage) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_stage[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_stage[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_stage[1]);
  posix_spawn_file_actions_addclose(&actions, from_stage[0]);
  std::vector<char*> argv = pointers(args);
  const int spawned = posix_spawn(&stage.pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_stage[0]);
  ::close(from_stage[1]);
  stage.input = to_stage[1];
  if (spawned != 0) {
    stage.pid = 0;
    ::close(from_stage[0]);
    std::cerr << "cannot start the stage " << args[0] << "\n";
    return false;
  }
  std::string line;
  char c = 0;
  while (::read(from_stage[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(from_stage[0]);
  if (line != "ready") {
    std::cerr << "the stage did not get the program to its signed-in home screen (see its output above)\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = WRENLOW_DEFAULT_DESKTOP_PROGRAM;
  std::string bare = WRENLOW_DEFAULT_BARE_WINDOW;
  std::string build = WRENLOW_DEFAULT_BUILD;
  std::string stage_script = WRENLOW_DEFAULT_STAGE;
  std::string python = WRENLOW_DEFAULT_PYTHON;
  std::string screenshots;
  int idle_seconds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--program")
      program = argv[i + 1];
    else if (flag == "--bare")
      bare = argv[i + 1];
    else if (flag == "--build")
      build = argv[i + 1];
    else if (flag == "--stage")
      stage_script = argv[i + 1];
    else if (flag == "--idle-seconds")
      idle_seconds = std::atoi(argv[i + 1]);
    else if (flag == "--screenshots")
      screenshots = argv[i + 1];
  }
  if (!screenshots.empty()) fs::create_directories(screenshots);
  auto shot = [&](const char* name) { return screenshots.empty() ? std::string() : screenshots + "/" + name; };

  char tmpl[] = "/tmp/wrenlow-memory-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path data = tmpl;
  Measured own, base;
  {
    Stage stage;
    if (start_stage(stage, {python, stage_script, "--build", build, "--program", program, "--data", data.string()})) {
      // The program exactly as the stage ran it: its folders, bus, keyring, the world's variables.
      const Environment env = read_environment(data / "program.env");
      own = measure("wrenlow", {program}, env, idle_seconds, shot("wrenlow.png"));
      // The bare window: fresh folders for WebKit's own defaults, the same world and display.
      Environment bare_env = env;
      for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        fs::create_directories(data / "bare" / name);
        set_variable(bare_env, name, (data / "bare" / name).string());
      }
      base = measure("bare window", {bare, "--session", (data / "session.json").string()}, bare_env, idle_seconds,
                     shot("bare.png"));
    }
  }
  if (!own.ok || !base.ok) {
    std::cerr << "the stage's log, the world's and the program's output: " << data.string() << "\n";
    return 1;
  }
  fs::remove_all(data);
  std::printf("memory idle on the signed-in home screen for %d s: the process and every process it started\n",
              idle_seconds);
  std::printf("                         PSS        resident pages counted once\n");
  std::printf("  wrenlow                %7.1f MB  %7.1f MB   PSS by process: %s\n", own.pss_mb, own.distinct_mb,
              own.parts.c_str());
  std::printf("  bare WebKitGTK window  %7.1f MB  %7.1f MB   PSS by process: %s\n", base.pss_mb, base.distinct_mb,
              base.parts.c_str());
  std::printf("  wrenlow / bare window  %7.2f     %7.2f     (goal: at most 1.15)\n", own.pss_mb / base.pss_mb,
              own.distinct_mb / base.distinct_mb);
  return 0;
}
