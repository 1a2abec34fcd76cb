#include "app/startup.h"

#include <memory>
#include <optional>
#include <string_view>

#include "app/close_policy.h"
#include "app/command_services.h"
#include "app/dispatcher.h"
#include "app/executor.h"
#include "app/task_flags.h"
#include "base/result.h"
#include "platform/stack_thread.h"

namespace wrenlow::app {
namespace {

// The application context is one large value built in one step; it must not be built on the main
// thread's stack.
constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// Start-up cannot go on: one line on standard error, then the start-up failure code.
int fatal(StdStreams streams, std::string_view text, std::string_view detail = {}) {
  write_line(streams.err, text, detail);
  std::fflush(streams.err);
  return kStartupFailedExitCode;
}

Executor& process_executor() {
  // Never destroyed: tasks may still run while the process ends, and must not find their pools
  // torn down under them.
  static Executor* executor = new Executor();
  return *executor;
}

const CommandServices& process_command_services() {
  // Never destroyed, for the same reason as the executor.
  static const CommandServices* services = new CommandServices(program_command_services());
  return *services;
}

using ContextPtr = std::shared_ptr<const ApplicationContext>;

int run_desktop(const StartupDeps& deps) {
  if (!deps.make_shell || !deps.make_context) {
    return fatal(deps.streams, "the desktop app is not part of this build");
  }
  TaskState& tasks = deps.tasks ? *deps.tasks : process_task_state();
  Executor& executor = deps.executor ? *deps.executor : process_executor();
  const CommandServices& services = deps.services ? *deps.services : process_command_services();

  std::unique_ptr<ShellBuilder> builder = deps.make_shell();
  if (!builder) return fatal(deps.streams, "failed to run Wrenlow: ", "no application shell");

  builder->add_single_instance(
      [](AppHandle& app, std::vector<std::string> args, std::string cwd) { on_second_instance(app, args, cwd); });
  builder->add_process_service();
  builder->add_updater_service();
  auto dispatcher = std::make_shared<Dispatcher>(tasks, executor, services);
  builder->set_command_handler([dispatcher](Invocation call) { return dispatcher->invoke(std::move(call)); });
  builder->set_setup_hook([steps = deps.setup](AppHandle& app) { return setup_hook(app, steps); });
  builder->add_window_event_listener([&tasks](AppHandle& app, std::string_view label, WindowEvent& event) {
    window_event_hook(tasks, app, label, event);
  });

  std::optional<Result<ContextPtr>> context;
  const ContextFactory& make_context = deps.make_context;
  Status<> started = platform::run_on_thread_with_stack(kContextThreadStack, [&] {
    try {
      context.emplace(make_context());
    } catch (...) {
      context.emplace(err(describe_exception(std::current_exception())));
    }
  });
  if (!started) return fatal(deps.streams, "unable to create thread with 8MiB stack: ", started.error());
  if (!context->ok()) {
    return fatal(deps.streams, "creating the generated application context failed: ", context->error());
  }

  Result<ShellBuilder::Built> built = builder->build(std::move(context->value()));
  if (!built) return fatal(deps.streams, "failed to run Wrenlow: ", built.error());
  if (built->handed_over) return 0;
  if (!built->app) return fatal(deps.streams, "failed to run Wrenlow: ", "no application was built");

  Result<int> code = built->app->run([&tasks](AppHandle& app, RunEvent& event) { handle_run_event(tasks, app, event); });
  if (!code) return fatal(deps.streams, "failed to run Wrenlow: ", code.error());
  return *code;
}

}  // namespace

int run(const std::vector<std::string>& args, const StartupDeps& deps) {
  const Mode mode = select_mode(args);
  if (mode != Mode::desktop) return run_worker_mode(mode, deps.workers, deps.streams);
  return run_desktop(deps);
}

Status<> setup_hook(AppHandle& app, const SetupSteps& steps) {
  if (steps.install_caption_style_handler) WRENLOW_TRY_STATUS(steps.install_caption_style_handler(app));
  if (steps.build_tray_menu) WRENLOW_TRY_STATUS(steps.build_tray_menu(app));
  return {};
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  if (!app.has_window(kMainWindow)) return;
  // Each request is made even when the one before failed.
  (void)app.show(kMainWindow);
  (void)app.unminimize(kMainWindow);
  (void)app.set_focus(kMainWindow);
}

}  // namespace wrenlow::app
