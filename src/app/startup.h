// The process entry: a worker mode when the first argument is one of the worker flags, else the
// desktop app built on the application shell.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/service_locations.h"
#include "app/shell_port.h"
#include "app/single_instance.h"
#include "app/worker_modes.h"
#include "base/result.h"

namespace wrenlow::app {

class Executor;
struct ApplicationContext;
struct TaskState;
struct CommandServices;

// Builds the application context (over the embedded asset table in the real program).
using ContextFactory = std::function<Result<std::shared_ptr<const ApplicationContext>>()>;

// The two set-up steps of window "main", run in this order when the event loop starts.
struct SetupSteps {
  std::function<Status<>(AppHandle&, const ApplicationContext&)> install_caption_style_handler;
  std::function<Status<>(AppHandle&, const ApplicationContext&)> build_tray_menu;
};

// The program's own steps: the caption style, then the tray, whose status line reads
// `weixin_state` (the `state` of `weixin_connect_status`) and whose quit item raises
// QUIT_REQUESTED of `tasks` and asks the app to end with code 0.
SetupSteps desktop_setup_steps(std::function<std::string()> weixin_state, TaskState& tasks);

// What `run` takes from the rest of the program; main() fills it with the real parts, tests with
// doubles. An empty `make_shell` means the desktop app is not part of this build.
struct StartupDeps {
  WorkerBodies workers;
  ShellBuilderFactory make_shell;
  ContextFactory make_context;
  SetupSteps setup;
  StdStreams streams;
  // The desktop app's task flags, task pools and command services: main() makes the process's
  // own, tests their doubles. A desktop start without any of them cannot go on.
  TaskState* tasks = nullptr;
  Executor* executor = nullptr;
  const CommandServices* services = nullptr;
  // Empty: the platform's single-instance service.
  InstanceClaimer claim_instance;
  // What a restart starts again (as a child process that outlives this one, with the arguments
  // after the program path) and an update replaces; empty: the running program's own file.
  std::filesystem::path own_executable;
  // Where the outside services are when they are not the built-in ones.
  ServiceLocations locations;
};

// Exit code of a start-up that could not go on.
inline constexpr int kStartupFailedExitCode = 101;

// Answers the code the process ends with.
int run(const std::vector<std::string>& args, const StartupDeps& deps);

// The setup hook: caption style first; the tray only when that worked.
Status<> setup_hook(AppHandle& app, const ApplicationContext& context, const SetupSteps& steps);

// A second desktop start was handed over: bring window "main" forward. Its arguments and working
// directory take no effect.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace wrenlow::app
