// The process entry seen from outside, as the portable launcher and the desktop see it: exit
// codes, what reaches each stream, and in which order.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string log;
};

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

std::string temp_log() {
  char path[] = "/tmp/wrenlow-entry-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  return path;
}

// Runs `program` with `args` (argv[1..]). With `one_pipe` both streams go to one pipe, read
// into `out`, so their order is the order the reader sees.
Outcome spawn(const std::string& program, const std::vector<std::string>& args, bool fail, bool one_pipe) {
  const std::string log_path = temp_log();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("WRENLOW_PROBE_LOG=" + log_path);
  env_text.push_back(std::string("WRENLOW_PROBE_FAIL=") + (fail ? "1" : "0"));
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, one_pipe ? out_pipe[1] : err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome o;
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << program << ": " << rc;
    close(out_pipe[0]);
    close(err_pipe[0]);
    return o;
  }
  // Outputs are a few lines, far below a pipe's buffer: reading one after the other is safe.
  o.out = read_all(out_pipe[0]);
  o.err = read_all(err_pipe[0]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream log(log_path);
  std::stringstream ss;
  ss << log.rdbuf();
  o.log = ss.str();
  std::remove(log_path.c_str());
  return o;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool fail;
  int exit_code;
  const char* out;
  const char* err;
  const char* log;  // the bodies that ran
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EntryArgvTable : public ::testing::TestWithParam<Case> {};

TEST_P(EntryArgvTable, ModeExitCodeAndOutput) {
  const Case& c = GetParam();
  Outcome o = spawn(WRENLOW_ENTRY_PROBE, c.args, c.fail, false);
  EXPECT_EQ(o.exit_code, c.exit_code);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.log, c.log);
}

const char* kLaunchErr = "ChatGPT shortcut launch failed: portable root missing\n";

INSTANTIATE_TEST_SUITE_P(
    Entry, EntryArgvTable,
    ::testing::Values(
        Case{"no_argument", {}, false, 0, "", "", "desktop\n"},
        Case{"remove_proxy", {"--wrenlow-remove-chatgpt-proxy"}, false, 0, "", "", "remove_locale_proxy\n"},
        Case{"remove_proxy_fails", {"--wrenlow-remove-chatgpt-proxy"}, true, 0, "", "", "remove_locale_proxy\n"},
        Case{"proxy_worker", {"--wrenlow-chatgpt-proxy-worker"}, false, 0, "", "", "run_locale_proxy_worker\n"},
        Case{"weixin", {"--wrenlow-weixin-worker-v1", "--extra"}, false, 0, "", "", "run_weixin_worker\n"},
        Case{"weixin_fails", {"--wrenlow-weixin-worker-v1"}, true, 1, "", "", "run_weixin_worker\n"},
        Case{"launch",
             {"--wrenlow-launch-portable-v1", "/tmp/portable"},
             false,
             0,
             "WRENLOW_LOCALIZED_STARTED\n",
             "",
             "portable launch\n"},
        Case{"launch_fails",
             {"--wrenlow-launch-portable-v1"},
             true,
             1,
             "WRENLOW_LAUNCH_FAILED:portable root missing\n",
             kLaunchErr,
             "portable launch\n"},
        Case{"verify", {"--wrenlow-verify-portable-v1"}, false, 0, "", "", "portable verify\n"},
        Case{"verify_fails", {"--wrenlow-verify-portable-v1"}, true, 1, "", kLaunchErr, "portable verify\n"},
        Case{"wrong_case", {"--Wrenlow-weixin-worker-v1"}, true, 0, "", "", "desktop\n"},
        Case{"prefix", {"--wrenlow-weixin-worker"}, true, 0, "", "", "desktop\n"},
        Case{"extra_characters", {"--wrenlow-verify-portable-v1x"}, true, 0, "", "", "desktop\n"},
        Case{"flag_second", {"x", "--wrenlow-weixin-worker-v1"}, true, 0, "", "", "desktop\n"},
        Case{"invalid_utf8", {"--wrenlow-weixin-worker-\xc3\x28"}, true, 0, "", "", "desktop\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// The launcher reads both streams from one pipe: the marker line must come first and whole.
TEST(EntryProcess, LaunchMarkerReachesTheReaderBeforeTheErrorLine) {
  Outcome o = spawn(WRENLOW_ENTRY_PROBE, {"--wrenlow-launch-portable-v1"}, true, true);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, std::string("WRENLOW_LAUNCH_FAILED:portable root missing\n") + kLaunchErr);
}

// Every mode of a test build reads its test settings first: a malformed file ends the start with
// the start-up failure code and one line naming the file and what is wrong, before anything runs.
TEST(EntryProcess, MalformedTestSettingsEndEveryModeNamingTheFile) {
  const std::string file = temp_log();
  std::ofstream(file, std::ios::trunc) << R"({"instanceScope": 7})";
  ASSERT_EQ(::setenv("WRENLOW_TEST_SETTINGS", file.c_str(), 1), 0);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--wrenlow-weixin-worker-v1"}, {"--wrenlow-chatgpt-proxy-worker"}}) {
    SCOPED_TRACE(args.empty() ? "the desktop" : args[0]);
    Outcome o = spawn(WRENLOW_EXECUTABLE, args, false, false);
    EXPECT_EQ(o.exit_code, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("the test settings " + file + " are malformed: ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  }
  ::unsetenv("WRENLOW_TEST_SETTINGS");
  std::remove(file.c_str());
}

}  // namespace
