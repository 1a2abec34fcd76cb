// The desktop program's footprint as it lives in the tray all day, each figure beside its goal,
// measured in one run against the fake world of the whole-program tests:
//   - start-up: from exec to the login page as it settles on screen, beside a bare WebKitGTK window
//     showing the same page; and from exec to the signed-in home screen with a stored session;
//   - memory on the signed-in home screen, idle, the window shown: the proportional set size (PSS)
//     of the program and of every process it started (the web view's helpers), and of the main
//     process alone;
//   - memory and processor time after the window was closed through the window manager, as a user
//     closes it, and so hidden to the tray;
//   - the window shown again by a second start: the page as it was, not loaded again, still
//     signed in;
//   - the bare window's memory on the same home screen, for comparison.
//
// A stage (logged_in_stage.py) starts the fake world and a desktop of its own (display, session
// bus, keyring). Before anything is signed in the program and the bare window open on the login
// page; the stage then signs a seeded account in through the program's page as a user does and
// ends it, so the program has stored its session where it reads it at start. From then on the
// program is started on its own, not driven, and opens signed in; the bare window gets the same
// session in the page's local storage.
//
//   wrenlow_shell_memory_bench [--program PATH] [--bare PATH] [--build DIR] [--stage PATH]
//                              [--idle-seconds N] [--hidden-seconds N] [--rounds N]
//                              [--screenshots DIR]
//
// --build: the test build whose fake world and settings the stage uses (the one this bench was
// built in). --rounds: start-ups of each kind (the median is shown). --screenshots saves the screen
// of each page (ImageMagick's `import`) so looks can be compared before and after a change.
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

#include "screen.h"

extern char** environ;

namespace fs = std::filesystem;

using wrenlow::bench::Clock;
using wrenlow::bench::differing_pixels;
using wrenlow::bench::Picture;
using wrenlow::bench::Screen;
using wrenlow::bench::time_to_page;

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
  double main_mb = 0;  // the process itself, without the ones it started
  double distinct_mb = 0;
  std::string parts;  // PSS per process name
};

Measured measure_tree(pid_t root, const std::string& label) {
  Measured m;
  std::map<std::string, long> by_name;
  long total = 0;
  const std::vector<Process> tree = tree_of(root);
  const long distinct = distinct_resident_kb(tree);
  for (const Process& p : tree) {
    const long kb = pss_kb(p.pid);
    by_name[p.pid == root ? label : p.name] += kb;
    if (p.pid == root) m.main_mb = kb / 1024.0;
    total += kb;
  }
  m.ok = total > 0;
  m.pss_mb = total / 1024.0;
  m.distinct_mb = distinct / 1024.0;
  std::ostringstream parts;
  for (const auto& [name, kb] : by_name) parts << (parts.tellp() > 0 ? ", " : "") << name << " " << kb / 1024 << " MB";
  m.parts = parts.str();
  return m;
}

// CPU ticks (user and system) of the process and all its living descendants.
long tree_ticks(pid_t root) {
  long total = 0;
  for (const Process& p : tree_of(root)) {
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // Fields 3 to 13 of the line come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) rest >> field;
    long user = 0, system = 0;
    rest >> user >> system;
    total += user + system;
  }
  return total;
}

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
  // The helpers are gone before the next subject starts.
  for (const Process& p : tree)
    for (int i = 0; i < 100 && p.pid != root && ::kill(p.pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

// One program to start: its command line and environment.
struct Subject {
  std::string label;
  std::vector<std::string> args;
  Environment env;
};

pid_t start(Subject& s) {
  pid_t pid = 0;
  std::vector<char*> argv = pointers(s.args);
  std::vector<char*> envp = pointers(s.env);
  if (posix_spawn(&pid, s.args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    std::cerr << "cannot start " << s.args[0] << "\n";
    return 0;
  }
  return pid;
}

bool still_running(pid_t pid, const std::string& label) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return true;
  std::cerr << label << " ended before it was measured (another instance running?)\n";
  return false;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The page the subject settles on: started once, left for `settle`, then the screen (at the
// watch's resolution, and saved to `shot` when one is asked for). Nothing when it ended early.
std::optional<Picture> settled_page(Screen& screen, Subject& s, std::chrono::seconds settle, const std::string& shot) {
  const pid_t pid = start(s);
  if (pid == 0) return std::nullopt;
  std::this_thread::sleep_for(settle);
  std::optional<Picture> page;
  if (still_running(pid, s.label)) page = screen.grab(wrenlow::bench::kWatchStep);
  if (page && !shot.empty() && !screenshot(variable(s.env, "DISPLAY"), shot))
    std::cerr << "no screenshot of " << s.label << " (is ImageMagick's import installed?)\n";
  end_tree(pid);
  return page;
}

// One start of the subject until it shows `page`: the milliseconds from exec to its first frame.
std::optional<double> start_up_time(Screen& screen, Subject& s, const Picture& page) {
  const Clock::time_point started = Clock::now();
  const pid_t pid = start(s);
  if (pid == 0) return std::nullopt;
  std::optional<double> ms =
      time_to_page(screen, page, started, std::chrono::milliseconds(1000), std::chrono::seconds(60));
  if (!still_running(pid, s.label)) ms.reset();
  end_tree(pid);
  if (!ms) std::cerr << s.label << " did not show its settled page again within a minute\n";
  return ms;
}

struct StartUps {
  bool ok = false;
  std::vector<double> own, base;
  std::size_t looks_differ = 0;  // pixels in which the two settled pages differ (at the watch's resolution)
};

// Each subject's settled page first; then `rounds` start-ups of each, taking turns, so that both
// see the same load.
StartUps start_ups(Screen& screen, Subject& own, Subject& base, int rounds, std::chrono::seconds settle,
                   const std::string& own_shot, const std::string& base_shot) {
  StartUps out;
  const std::optional<Picture> own_page = settled_page(screen, own, settle, own_shot);
  const std::optional<Picture> base_page = settled_page(screen, base, settle, base_shot);
  if (!own_page || !base_page) return out;
  out.looks_differ = differing_pixels(*own_page, *base_page);
  for (int round = 0; round < rounds; ++round) {
    const std::optional<double> a = start_up_time(screen, own, *own_page);
    const std::optional<double> b = start_up_time(screen, base, *base_page);
    if (!a || !b) return out;
    out.own.push_back(*a);
    out.base.push_back(*b);
  }
  out.ok = true;
  return out;
}

// The stage: it runs until its standard input closes, and then ends the world it started.
class Stage {
 public:
  ~Stage() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool start(std::vector<std::string> args) {
    int to_stage[2], from_stage[2];
    if (::pipe(to_stage) != 0 || ::pipe(from_stage) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_stage[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_stage[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_stage[1]);
    posix_spawn_file_actions_addclose(&actions, from_stage[0]);
    std::vector<char*> argv = pointers(args);
    const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_stage[0]);
    ::close(from_stage[1]);
    input_ = to_stage[1];
    output_ = from_stage[0];
    if (spawned != 0) {
      pid_ = 0;
      std::cerr << "cannot start the stage " << args[0] << "\n";
      return false;
    }
    return true;
  }

  // The stage's next line; empty when it has ended.
  std::string line() {
    std::string out;
    char c = 0;
    while (::read(output_, &c, 1) == 1 && c != '\n') out += c;
    return out;
  }

  std::string ask(const std::string& request) {
    const std::string text = request + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return line();
  }

  // How many requests the fake gateway has had for `path`; -1 when the stage does not say.
  long requests(const std::string& path) {
    const std::string answer = ask("count " + path);
    return answer.empty() || answer.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stol(answer);
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
};

void print_goal(const char* what, double figure, const char* unit, double goal, const char* detail = "") {
  std::printf("  %-44s %8.1f %-3s goal at most %6.1f %-3s ratio %5.2f %s%s\n", what, figure, unit, goal, unit,
              figure / goal, figure <= goal ? "met" : "NOT MET", detail);
}

// The figures the goals name.
constexpr double kShownGoalMb = 200;
constexpr double kHiddenGoalMb = 150;
constexpr double kMainGoalMb = 50;
constexpr double kStartGoalRatio = 1.05;
// "No CPU" while hidden, read as: less than one tick of the kernel's clock in every ten seconds.
constexpr double kHiddenCpuGoalCores = 0.001;

struct Hidden {
  bool ok = false;
  Measured memory;
  double cores = 0;
  double cpu_seconds = 0;
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string program = WRENLOW_DEFAULT_DESKTOP_PROGRAM;
  std::string bare = WRENLOW_DEFAULT_BARE_WINDOW;
  std::string build = WRENLOW_DEFAULT_BUILD;
  std::string stage_script = WRENLOW_DEFAULT_STAGE;
  std::string python = WRENLOW_DEFAULT_PYTHON;
  std::string screenshots;
  int idle_seconds = 15;
  int hidden_seconds = 60;
  int rounds = 5;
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
    else if (flag == "--hidden-seconds")
      hidden_seconds = std::max(10, std::atoi(argv[i + 1]));
    else if (flag == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--screenshots")
      screenshots = argv[i + 1];
  }
  if (!screenshots.empty()) fs::create_directories(screenshots);
  auto shot = [&](const char* name) { return screenshots.empty() ? std::string() : screenshots + "/" + name; };

  char tmpl[] = "/tmp/wrenlow-memory-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path data = tmpl;
  auto failed = [&](const std::string& what) {
    std::cerr << what << "\nthe stage's log, the world's and the program's output: " << data.string() << "\n";
    return 1;
  };

  Stage stage;
  if (!stage.start({python, stage_script, "--build", build, "--program", program, "--data", data.string()}))
    return failed("the stage did not start");
  if (stage.line() != "desktop") return failed("the stage did not start its world and desktop (see its output above)");
  // The program exactly as the stage runs it: its folders, bus, keyring, the world's variables.
  Subject own{"wrenlow", {program}, read_environment(data / "program.env")};
  // The bare window: folders of its own for WebKit's defaults, the same world and display.
  Subject base{"bare window", {bare}, own.env};
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    fs::create_directories(data / "bare" / name);
    set_variable(base.env, name, (data / "bare" / name).string());
  }
  Screen screen(variable(own.env, "DISPLAY"));
  if (!screen.ok()) return failed("cannot open the stage's display " + variable(own.env, "DISPLAY"));

  // Nothing is signed in yet: both open on the login page.
  constexpr std::chrono::seconds kSettle(10);
  const StartUps login =
      start_ups(screen, own, base, rounds, kSettle, shot("login-wrenlow.png"), shot("login-bare.png"));
  if (!login.ok) return failed("the login page did not settle on screen");

  if (stage.ask("sign in") != "ready")
    return failed("the stage did not get the program to its signed-in home screen (see its output above)");
  base.args = {bare, "--session", (data / "session.json").string()};
  const StartUps home = start_ups(screen, own, base, rounds, kSettle, "", "");
  if (!home.ok) return failed("the signed-in home screen did not settle on screen");

  // The program on its home screen, idle with the window shown.
  const pid_t pid = start(own);
  if (pid == 0) return failed("cannot start the program");
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  if (!still_running(pid, own.label)) return failed("the program ended on its own");
  const Measured shown = measure_tree(pid, own.label);
  const Picture before = screen.grab();
  if (!screenshots.empty()) screenshot(variable(own.env, "DISPLAY"), shot("home-wrenlow.png"));
  const long packages_before = stage.requests("/api/billing/packages");
  const long state_before = stage.requests("/api/me/state");
  pid_t web_process = 0;
  for (const Process& p : tree_of(pid))
    if (p.name.starts_with("WebKitWebProces")) web_process = p.pid;

  // Closed as a user closes it: the window manager's close request. The program hides to the tray.
  Hidden hidden;
  const unsigned long window = screen.main_window_of(pid);
  if (window != 0) {
    screen.request_close(window);
    for (int i = 0; i < 100 && screen.is_viewable(window); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (window == 0 || screen.is_viewable(window)) {
    end_tree(pid);
    return failed("the program's window did not hide on the window manager's close request");
  }
  // What hiding sets off settles first; then the processor time over the rest of the time hidden.
  constexpr int kSettleSeconds = 5;
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  const long ticks_from = tree_ticks(pid);
  const Clock::time_point cpu_from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(hidden_seconds - kSettleSeconds));
  hidden.seconds = std::chrono::duration<double>(Clock::now() - cpu_from).count();
  hidden.cpu_seconds = static_cast<double>(tree_ticks(pid) - ticks_from) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  hidden.cores = hidden.cpu_seconds / hidden.seconds;
  hidden.memory = measure_tree(pid, own.label);
  hidden.ok = still_running(pid, own.label) && hidden.memory.ok;

  // Shown again the way a second start shows it; the page is as it was, not loaded again.
  Subject second = own;
  second.label = "the second start";
  const pid_t again = start(second);
  int status = 0;
  const bool handed_over =
      again != 0 && ::waitpid(again, &status, 0) == again && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  for (int i = 0; i < 100 && !screen.is_viewable(window); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool visible_again = screen.is_viewable(window);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Picture after = screen.grab();
  if (!screenshots.empty()) screenshot(variable(own.env, "DISPLAY"), shot("home-wrenlow-shown-again.png"));
  const long packages_after = stage.requests("/api/billing/packages");
  const long state_after = stage.requests("/api/me/state");
  bool same_web_process = false;
  for (const Process& p : tree_of(pid)) same_web_process = same_web_process || p.pid == web_process;
  end_tree(pid);

  // The bare window on the same home screen, idle.
  const pid_t bare_pid = start(base);
  if (bare_pid == 0) return failed("cannot start the bare window");
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  if (!still_running(bare_pid, base.label)) return failed("the bare window ended on its own");
  const Measured bare_shown = measure_tree(bare_pid, base.label);
  if (!screenshots.empty()) screenshot(variable(base.env, "DISPLAY"), shot("home-bare.png"));
  end_tree(bare_pid);
  if (!shown.ok || !hidden.ok || !bare_shown.ok) return failed("a subject could not be measured");

  const double login_ratio = median(login.own) / median(login.base);
  const double home_ratio = median(home.own) / median(home.base);
  std::printf("start-up, median of %d: from exec to the first frame of the page as it settles on screen\n", rounds);
  std::printf(
      "  login page                 wrenlow %7.0f ms   bare window %7.0f ms   ratio %5.2f   goal at most %.2f %s\n",
      median(login.own), median(login.base), login_ratio, kStartGoalRatio,
      login_ratio <= kStartGoalRatio ? "met" : "NOT MET");
  std::printf(
      "  signed-in home screen      wrenlow %7.0f ms   bare window %7.0f ms   ratio %5.2f   (reported beside it)\n",
      median(home.own), median(home.base), home_ratio);
  std::printf("  the settled pages of the two differ in %zu (login) and %zu (home) of the %zu pixels watched\n",
              login.looks_differ, home.looks_differ,
              before.pixels.size() / (wrenlow::bench::kWatchStep * wrenlow::bench::kWatchStep));
  std::printf("memory: PSS of the process and every process it started (resident pages counted once in brackets)\n");
  // PSS splits a page among all that map it, programs outside the tree included, so on a busy
  // machine it drops with what else runs; the pages counted once do not, and say what the tree costs.
  auto detail = [](const Measured& m, double goal) {
    char once[96];
    std::snprintf(once, sizeof once, "  (%.0f MB counted once, ratio %.2f; ", m.distinct_mb, m.distinct_mb / goal);
    return once + m.parts + ")";
  };
  const std::string shown_detail = detail(shown, kShownGoalMb);
  print_goal("home screen shown, idle", shown.pss_mb, "MB", kShownGoalMb, shown_detail.c_str());
  print_goal("the main process alone, home screen shown", shown.main_mb, "MB", kMainGoalMb);
  const std::string hidden_detail = detail(hidden.memory, kHiddenGoalMb);
  char label[96];
  std::snprintf(label, sizeof label, "hidden to the tray for %d s", hidden_seconds);
  print_goal(label, hidden.memory.pss_mb, "MB", kHiddenGoalMb, hidden_detail.c_str());
  print_goal("the main process alone, hidden", hidden.memory.main_mb, "MB", kMainGoalMb);
  std::printf("  %-44s %8.4f cores goal at most %.4f cores: %s  (%.2f CPU s in the last %.0f s hidden)\n",
              "processor time while hidden", hidden.cores, kHiddenCpuGoalCores,
              hidden.cores <= kHiddenCpuGoalCores ? "met" : "NOT MET", hidden.cpu_seconds, hidden.seconds);
  std::printf("  %-44s %8.1f MB   (%d MB; %s)\n", "bare WebKitGTK window, home screen shown", bare_shown.pss_mb,
              static_cast<int>(bare_shown.distinct_mb), bare_shown.parts.c_str());
  std::printf("  %-44s %8.2f\n", "wrenlow / bare window, home screen shown", shown.pss_mb / bare_shown.pss_mb);
  const std::size_t changed = differing_pixels(before, after);
  const bool reloaded = packages_after != packages_before;
  const bool page_as_it_was = handed_over && visible_again && !reloaded && same_web_process &&
                              state_after > state_before && changed * 1000 <= before.pixels.size();
  std::printf("shown again by a second start: %s\n", page_as_it_was ? "the page as it was" : "NOT the page as it was");
  std::printf("  second start handed over: %s; window shown: %s; web process kept: %s\n", handed_over ? "yes" : "no",
              visible_again ? "yes" : "no", same_web_process ? "yes" : "no");
  std::printf(
      "  package list fetched again (the page loaded again): %ld times; account state fetched since hiding: %ld\n",
      packages_after - packages_before, state_after - state_before);
  std::printf("  screen changed from before hiding in %zu of %zu pixels\n", changed, before.pixels.size());
  fs::remove_all(data);
  return 0;
}
