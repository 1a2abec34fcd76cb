#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/app_context.h"
#include "app/command_services.h"
#include "app/executor.h"
#include "app/startup.h"
#include "app/task_flags.h"
#include "fake_shell.h"
#include "platform/single_instance.h"
#include "platform/stack_thread.h"
#include "support/temp_folder.h"

namespace wrenlow::app {
namespace {

using testing::FakeApp;
using testing::FakeBuilder;
using wrenlow::testing::read_text;
using wrenlow::testing::TempFolder;
using wrenlow::testing::write_text;

// Captures what a mode writes to each stream.
class Capture {
 public:
  Capture() : out_(std::tmpfile()), err_(std::tmpfile()) {}
  ~Capture() {
    std::fclose(out_);
    std::fclose(err_);
  }
  StdStreams streams() const { return {out_, err_}; }
  std::string out() const { return read(out_); }
  std::string err() const { return read(err_); }

 private:
  static std::string read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
  }
  std::FILE* out_;
  std::FILE* err_;
};

// What each worker body was asked to do, and what it answers.
struct Bodies {
  std::vector<std::string> calls;
  bool remove_fails = false;
  bool weixin_fails = false;
  Result<bool> portable = true;

  WorkerBodies make() {
    WorkerBodies b;
    b.remove_locale_proxy = [this]() -> Result<std::string> {
      calls.push_back("remove_locale_proxy");
      if (remove_fails) return err("无法移除中文转发");
      return std::string("removed");
    };
    b.run_locale_proxy_worker = [this] { calls.push_back("run_locale_proxy_worker"); };
    b.run_weixin_worker = [this]() -> Status<> {
      calls.push_back("run_weixin_worker");
      if (weixin_fails) return err("微信连接凭据尚未准备好");
      return {};
    };
    b.run_portable_launch_mode = [this](bool verify) -> Result<bool> {
      calls.push_back(verify ? "portable verify" : "portable launch");
      return portable;
    };
    return b;
  }
};

std::shared_ptr<const ApplicationContext> test_context() {
  auto built = generated_app_context(EmbeddedAssetTable());
  EXPECT_TRUE(built.ok());
  return std::make_shared<const ApplicationContext>(std::move(built).value());
}

// A name of this test's own, so that tests running side by side never meet.
std::string unique_instance_name() {
  std::random_device rd;
  return "wrenlow-startup-test:" + std::to_string(rd()) + ":" + std::to_string(rd());
}

struct ArgvCase {
  const char* name;
  std::vector<std::string> args;
  Mode mode;
};

void PrintTo(const ArgvCase& c, std::ostream* os) { *os << c.name; }

class ArgvTable : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(ArgvTable, FirstArgumentChoosesTheMode) {
  const ArgvCase& c = GetParam();
  EXPECT_EQ(select_mode(c.args), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ArgvTable,
    ::testing::Values(
        ArgvCase{"no_argument", {"wrenlow"}, Mode::Desktop}, ArgvCase{"empty_list", {}, Mode::Desktop},
        ArgvCase{"remove_proxy", {"wrenlow", "--wrenlow-remove-chatgpt-proxy"}, Mode::RemoveLocaleProxy},
        ArgvCase{"proxy_worker", {"wrenlow", "--wrenlow-chatgpt-proxy-worker"}, Mode::LocaleProxyWorker},
        ArgvCase{"weixin_worker", {"wrenlow", "--wrenlow-weixin-worker-v1"}, Mode::WeixinWorker},
        ArgvCase{"launch", {"wrenlow", "--wrenlow-launch-portable-v1", "C:/ChatGPT"}, Mode::LaunchPortable},
        ArgvCase{"verify", {"wrenlow", "--wrenlow-verify-portable-v1"}, Mode::VerifyPortable},
        ArgvCase{"upper_case", {"wrenlow", "--WRENLOW-WEIXIN-WORKER-V1"}, Mode::Desktop},
        ArgvCase{"one_letter_case", {"wrenlow", "--wrenlow-Weixin-worker-v1"}, Mode::Desktop},
        ArgvCase{"prefix", {"wrenlow", "--wrenlow-weixin-worker"}, Mode::Desktop},
        ArgvCase{"extra_characters", {"wrenlow", "--wrenlow-weixin-worker-v1x"}, Mode::Desktop},
        ArgvCase{"trailing_blank", {"wrenlow", "--wrenlow-weixin-worker-v1 "}, Mode::Desktop},
        ArgvCase{"with_value", {"wrenlow", "--wrenlow-weixin-worker-v1=1"}, Mode::Desktop},
        ArgvCase{"embedded_nul", {"wrenlow", std::string("--wrenlow-weixin-worker-v1\0", 27)}, Mode::Desktop},
        ArgvCase{"second_place", {"wrenlow", "--hidden", "--wrenlow-weixin-worker-v1"}, Mode::Desktop},
        ArgvCase{"invalid_utf8", {"wrenlow", "--wrenlow-\xff\xfe-worker"}, Mode::Desktop},
        ArgvCase{"empty_argument", {"wrenlow", ""}, Mode::Desktop}),
    [](const auto& p) { return std::string(p.param.name); });

struct ModeCase {
  const char* name;
  const char* flag;
  bool body_fails;
  int exit_code;
  const char* out;
  const char* err;
  std::vector<std::string> calls;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class WorkerModeTable : public ::testing::TestWithParam<ModeCase> {};

TEST_P(WorkerModeTable, ExitCodesAndLines) {
  const ModeCase& c = GetParam();
  Bodies bodies;
  bodies.remove_fails = c.body_fails;
  bodies.weixin_fails = c.body_fails;
  if (c.body_fails) bodies.portable = err("ChatGPT 便携版需要修复，请打开 Wrenlow");
  if (std::string(c.name) == "launch_unlocalized") bodies.portable = false;
  Capture io;
  StartupDeps deps;
  deps.workers = bodies.make();
  deps.streams = io.streams();
  // A worker mode must never reach the shell.
  deps.make_shell = []() -> std::unique_ptr<ShellBuilder> {
    ADD_FAILURE() << "worker mode built the shell";
    return nullptr;
  };
  EXPECT_EQ(run({"wrenlow", c.flag, "C:/Portable"}, deps), c.exit_code);
  EXPECT_EQ(io.out(), c.out);
  EXPECT_EQ(io.err(), c.err);
  EXPECT_EQ(bodies.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WorkerModeTable,
    ::testing::Values(
        ModeCase{"remove_ok", "--wrenlow-remove-chatgpt-proxy", false, 0, "", "", {"remove_locale_proxy"}},
        ModeCase{"remove_fails", "--wrenlow-remove-chatgpt-proxy", true, 0, "", "", {"remove_locale_proxy"}},
        ModeCase{"proxy_worker", "--wrenlow-chatgpt-proxy-worker", false, 0, "", "", {"run_locale_proxy_worker"}},
        ModeCase{"weixin_ok", "--wrenlow-weixin-worker-v1", false, 0, "", "", {"run_weixin_worker"}},
        ModeCase{"weixin_fails", "--wrenlow-weixin-worker-v1", true, 1, "", "", {"run_weixin_worker"}},
        ModeCase{"launch_localized",
                 "--wrenlow-launch-portable-v1",
                 false,
                 0,
                 "WRENLOW_LOCALIZED_STARTED\n",
                 "",
                 {"portable launch"}},
        ModeCase{"launch_unlocalized",
                 "--wrenlow-launch-portable-v1",
                 false,
                 0,
                 "WRENLOW_UNLOCALIZED_STARTED\n",
                 "",
                 {"portable launch"}},
        ModeCase{"launch_fails",
                 "--wrenlow-launch-portable-v1",
                 true,
                 1,
                 "WRENLOW_LAUNCH_FAILED:ChatGPT 便携版需要修复，请打开 Wrenlow\n",
                 "ChatGPT shortcut launch failed: ChatGPT 便携版需要修复，请打开 Wrenlow\n",
                 {"portable launch"}},
        ModeCase{"verify_ok", "--wrenlow-verify-portable-v1", false, 0, "", "", {"portable verify"}},
        ModeCase{"verify_fails",
                 "--wrenlow-verify-portable-v1",
                 true,
                 1,
                 "",
                 "ChatGPT shortcut launch failed: ChatGPT 便携版需要修复，请打开 Wrenlow\n",
                 {"portable verify"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WorkerModes, AModeWithoutItsWorkSaysSoAndFails) {
  for (const WorkerFlag& f : kWorkerFlags) {
    Capture io;
    StartupDeps deps;
    deps.streams = io.streams();
    EXPECT_EQ(run({"wrenlow", std::string(f.flag)}, deps), 1) << f.flag;
    EXPECT_EQ(io.out(), "") << f.flag;
    EXPECT_EQ(io.err(), std::string(f.flag) + ": this worker mode is not available in this build\n");
  }
}

// A desktop start over the fake shell. The single-instance claim is the platform's, under a name of
// the test's own, unless `handed_over` stands in a running instance; `early` hand-overs arrive
// while the claim is made, before the shell is built.
struct Desktop {
  std::vector<std::string> steps;
  FakeBuilder::Script script;
  StartupDeps deps;
  TaskState tasks;
  Executor executor{{{2, std::chrono::milliseconds(100)}, {2, std::chrono::milliseconds(100)}}};
  CommandServices services = program_command_services();
  Capture io;
  std::function<Result<std::shared_ptr<const ApplicationContext>>()> context = [] { return test_context(); };
  std::string instance_name = unique_instance_name();
  bool handed_over = false;
  std::vector<platform::HandOver> early;
  std::string claimed_as;          // the name start-up asked for
  platform::HandOver mine;         // what it would hand over
  platform::OnHandOver on_second;  // the running instance's callback
  // A restart starts this file; a missing one makes any restart write its failure to the error stream.
  std::filesystem::path own_executable = "/opt/wrenlow/wrenlow";

  int start(std::vector<std::string> args = {"wrenlow"}) {
    script.steps = &steps;
    deps.streams = io.streams();
    deps.tasks = &tasks;
    deps.executor = &executor;
    deps.services = &services;
    deps.own_executable = own_executable;
    deps.make_shell = [this]() -> std::unique_ptr<ShellBuilder> { return std::make_unique<FakeBuilder>(script); };
    deps.make_context = [this] {
      steps.push_back("context");
      return context();
    };
    deps.claim_instance = [this](std::string_view name, const platform::HandOver& h,
                                 platform::OnHandOver callback) -> Result<platform::InstanceClaim> {
      steps.push_back("single_instance");
      claimed_as = std::string(name);
      mine = h;
      on_second = callback;
      if (handed_over) return platform::InstanceClaim{nullptr, true};
      auto claim = platform::claim_single_instance(instance_name, h, callback);
      for (platform::HandOver& e : early) callback(std::move(e));
      return claim;
    };
    return run(args, deps);
  }
};

TEST(Desktop, BuildsInOrderAndEndsWithTheExitCode) {
  Desktop d;
  d.script.exit_code = 3;
  d.deps.setup.install_caption_style_handler = [&](AppHandle&, const ApplicationContext&) -> Status<> {
    d.steps.push_back("caption");
    return {};
  };
  d.deps.setup.build_tray_menu = [&](AppHandle&, const ApplicationContext&) -> Status<> {
    d.steps.push_back("tray");
    return {};
  };
  // Desktop also for a first argument that is no flag.
  EXPECT_EQ(d.start({"wrenlow", "--WRENLOW-WEIXIN-WORKER-V1", "ignored"}), 3);
  const std::vector<std::string> expected = {
      "command_handler", "setup_hook", "window_event_hook", "context", "single_instance",
      "build",           "run",        "caption",           "tray"};
  EXPECT_EQ(d.steps, expected);
  EXPECT_EQ(d.io.out(), "");
  // Also no restart was tried: it would have reported that the missing own file cannot be started.
  EXPECT_EQ(d.io.err(), "");
  // The instance is keyed by the application identifier; a later start would hand over the
  // arguments after the program path.
  EXPECT_EQ(d.claimed_as, "wrenlow-single-instance:" + test_context()->config.identifier);
  EXPECT_EQ(d.mine.args, (std::vector<std::string>{"--WRENLOW-WEIXIN-WORKER-V1", "ignored"}));
}

TEST(Desktop, TheShellIsToldTheWindowAndServesThePageFromTheContext) {
  Desktop d;
  EXPECT_EQ(d.start(), 0);
  const ShellDescription& shown = *d.script.described;
  ASSERT_TRUE(shown.main_window);
  const WindowSpec& w = *shown.main_window;
  EXPECT_EQ(std::make_tuple(w.title, w.width, w.height, w.min_width, w.min_height, w.theme),
            std::make_tuple(std::string("Wrenlow"), 1200, 800, std::optional<int>(900), std::optional<int>(600),
                            std::optional<WindowTheme>(WindowTheme::Light)));
  EXPECT_EQ(shown.product_name, "Wrenlow");
  ASSERT_TRUE(shown.page_files);
  // The test context carries no files: every path is answered with the entry page, which is missing.
  EXPECT_FALSE(shown.page_files("/").ok());
  EXPECT_FALSE(shown.allow_automation) << "no WebDriver started this test";
}

TEST(Desktop, StartUpFailures) {
  struct Case {
    const char* name;
    std::function<void(Desktop&)> arrange;
    int exit_code;
    std::string err;
    std::vector<std::string> last_steps;  // the tail of the recorded steps
  };
  const std::vector<Case> cases = {
      {"context fails",
       [](Desktop& d) {
         d.context = []() -> Result<std::shared_ptr<const ApplicationContext>> { return err("bad window record"); };
       },
       101,
       "creating the generated application context failed: bad window record\n",
       {"window_event_hook", "context"}},
      {"context throws",
       [](Desktop& d) {
         d.context = []() -> Result<std::shared_ptr<const ApplicationContext>> {
           throw std::runtime_error("out of memory");
         };
       },
       101,
       "creating the generated application context failed: out of memory\n",
       {"context"}},
      {"build fails",
       [](Desktop& d) { d.script.build_error = "no display"; },
       101,
       "failed to run Wrenlow: no display\n",
       {"context", "single_instance", "build"}},
      {"caption fails, no tray",
       [](Desktop& d) {
         d.deps.setup.install_caption_style_handler = [&d](AppHandle&, const ApplicationContext&) -> Status<> {
           d.steps.push_back("caption");
           return err("install caption style handler failed");
         };
         d.deps.setup.build_tray_menu = [&d](AppHandle&, const ApplicationContext&) -> Status<> {
           d.steps.push_back("tray");
           return {};
         };
       },
       101,
       "failed to run Wrenlow: install caption style handler failed\n",
       {"run", "caption"}},
      {"tray fails",
       [](Desktop& d) {
         d.deps.setup.build_tray_menu = [&d](AppHandle&, const ApplicationContext&) -> Status<> {
           d.steps.push_back("tray");
           return err("no tray host");
         };
       },
       101,
       "failed to run Wrenlow: no tray host\n",
       {"run", "tray"}},
      {"second start hands over and builds no shell",
       [](Desktop& d) { d.handed_over = true; },
       0,
       "",
       {"context", "single_instance"}},
  };
  for (const Case& c : cases) {
    Desktop d;
    c.arrange(d);
    EXPECT_EQ(d.start(), c.exit_code) << c.name;
    EXPECT_EQ(d.io.err(), c.err) << c.name;
    ASSERT_GE(d.steps.size(), c.last_steps.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(d.steps.end() - static_cast<long>(c.last_steps.size()), d.steps.end()),
              c.last_steps)
        << c.name;
  }
}

TEST(Desktop, HooksAreWiredToThePolicies) {
  Desktop d;
  d.script.during_loop = [&](FakeBuilder& b, AppHandle& app) {
    // A second start brings the window forward and ignores its arguments.
    d.on_second(platform::HandOver{{"--wrenlow-weixin-worker-v1"}, "/elsewhere"});
    // A close request hides the window and is prevented.
    bool prevented = false;
    WindowEvent close{WindowEventKind::CloseRequested, Prevention(prevented)};
    b.window_events(app, "main", close);
    EXPECT_TRUE(prevented);
    // The command handler takes table names only.
    bool answered = false;
    CommandReply reply([&](CommandOutcome outcome) {
      answered = true;
      EXPECT_TRUE(outcome.ok);
      EXPECT_EQ(outcome.json, "null");
    });
    EXPECT_TRUE(b.commands(Invocation{"window_close_pending", JsonPayload{"{}"}, std::move(reply), nullptr}));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(b.commands(Invocation{"Window_close_pending", JsonPayload{"{}"}, CommandReply(), nullptr}));
  };
  EXPECT_EQ(d.start(), 0);
  const std::vector<std::string> expected = {"show main", "unminimize main", "set_focus main", "hide main"};
  EXPECT_EQ(d.script.app->log(), expected);
}

// A later start whose hand-over arrives while this instance is still building its shell: it is
// kept, and once the shell is there it brings the window forward.
TEST(Desktop, AHandOverBeforeTheShellIsUpIsKeptAndShowsTheWindow) {
  Desktop d;
  d.early.push_back(platform::HandOver{{}, "/"});
  d.script.during_loop = [&](FakeBuilder&, AppHandle&) { d.steps.push_back("loop"); };
  EXPECT_EQ(d.start(), 0);
  EXPECT_EQ(d.script.app->log(), (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));
}

TEST(Desktop, ExitIsHeldBackWhileATaskRuns) {
  Desktop d;
  auto guard = self_update_busy_guard(d.tasks);
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(d.start(), 101);
  EXPECT_EQ(d.io.err(), "failed to run Wrenlow: the scripted exit was prevented\n");
}

// A restart ends the loop whatever the policy says, frees the instance's name and then starts the
// program's own file again with the same arguments.
// The own file is a copy of a program that reports, beside itself, the arguments it was started
// with and whether it could claim the instance's name.
TEST(Desktop, ARestartFreesTheNameAndStartsTheProgramAgain) {
  Desktop d;
  TempFolder folder;
  const std::filesystem::path built(WRENLOW_RESTARTED_PROGRAM);
  d.own_executable = folder / built.filename();
  std::filesystem::copy_file(built, d.own_executable);
  write_text(folder / "instance-name.txt", d.instance_name);
  d.script.restart = true;
  auto guard = self_update_busy_guard(d.tasks);  // would hold back an exit, never a restart
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(d.start({"wrenlow", "--hidden", "x"}), kRestartExitCode);
  EXPECT_EQ(d.io.err(), "");
  const std::filesystem::path report = folder / "restarted.txt";
  for (int i = 0; i < 200 && !std::filesystem::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_text(report), "--hidden\nx\nfree\n");
}

// The context is one large value: it is built on its own thread with an 8 MiB stack, which has
// ended before the shell is built.
TEST(Desktop, TheContextIsBuiltOnItsOwnLargeStack) {
  Desktop d;
  const std::thread::id starter = std::this_thread::get_id();
  std::thread::id builder;
  std::size_t stack = 0;
  d.context = [&]() -> Result<std::shared_ptr<const ApplicationContext>> {
    builder = std::this_thread::get_id();
    stack = platform::current_thread_stack_size().value_or(0);
    return test_context();
  };
  EXPECT_EQ(d.start(), 0);
  EXPECT_NE(builder, starter);
  EXPECT_NE(builder, std::thread::id());
  EXPECT_GE(stack, 8u * 1024u * 1024u);
}

TEST(SecondInstance, EveryRequestIsMadeEvenAfterAFailure) {
  FakeApp app;
  app.show_error = "gone";
  on_second_instance(app, {}, "");
  EXPECT_EQ(app.log(), (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));
  FakeApp none;
  none.window_exists = false;
  on_second_instance(none, {}, "");
  EXPECT_TRUE(none.log().empty());
}

}  // namespace
}  // namespace wrenlow::app
