// The process entry: a worker mode when the first argument is one of the worker flags, else the
// desktop app built on the application shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell_port.h"
#include "app/worker_modes.h"
#include "base/result.h"

namespace wrenlow::app {

class Executor;
struct TaskState;
struct CommandServices;

// The two set-up steps of window "main", run in this order when the event loop starts.
struct SetupSteps {
  std::function<Status<>(AppHandle&)> install_caption_style_handler;
  std::function<Status<>(AppHandle&)> build_tray_menu;
};

// What `run` takes from the rest of the program; main() fills it with the real parts, tests with
// doubles. An empty `make_shell` means the desktop app is not part of this build.
struct StartupDeps {
  WorkerBodies workers;
  ShellBuilderFactory make_shell;
  ContextFactory make_context;
  SetupSteps setup;
  StdStreams streams;
  // Each defaults to the process's own (the executor and the services then live until the
  // process ends).
  TaskState* tasks = nullptr;
  Executor* executor = nullptr;
  const CommandServices* services = nullptr;
};

// Exit code of a start-up that could not go on.
inline constexpr int kStartupFailedExitCode = 101;

// Answers the code the process ends with.
int run(const std::vector<std::string>& args, const StartupDeps& deps);

// The setup hook: caption style first; the tray only when that worked.
Status<> setup_hook(AppHandle& app, const SetupSteps& steps);

// A second desktop start was handed over: bring window "main" forward. Its arguments and working
// directory take no effect.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace wrenlow::app
