#include "app/startup.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_context.h"
#include "app/caption_style.h"
#include "app/close_policy.h"
#include "app/command_services.h"
#include "app/dispatcher.h"
#include "app/executor.h"
#include "app/plugin_commands.h"
#include "app/shell_description.h"
#include "app/task_flags.h"
#include "app/tray.h"
#include "base/path_text.h"
#include "base/result.h"
#include "platform/own_program.h"
#include "platform/process.h"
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

using ContextPtr = std::shared_ptr<const ApplicationContext>;

// Starts the program's file again as a child process; its handle is dropped, so the child goes
// on after this process has ended.
Status<> start_again(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (program.empty()) return err("the program's own file is unknown");
  platform::ChildCommand command;
  command.program = path_to_utf8(program);
  command.args = args;
  WRENLOW_TRY(platform::Child child, platform::spawn_child(command));
  return {};
}

int run_desktop(const std::vector<std::string>& args, const StartupDeps& deps) {
  if (!deps.make_shell || !deps.make_context) {
    return fatal(deps.streams, "the desktop app is not part of this build");
  }
  if (!deps.tasks || !deps.executor || !deps.services) {
    return fatal(deps.streams, "the desktop app has no task flags, task pools or command services");
  }
  TaskState& tasks = *deps.tasks;
  Executor& executor = *deps.executor;
  const CommandServices& services = *deps.services;
  const std::vector<std::string> given(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());

  std::unique_ptr<ShellBuilder> builder = deps.make_shell();
  if (!builder) return fatal(deps.streams, "failed to run Wrenlow: ", "no application shell");

  // The program's side of the shell, in the order of the desktop build: the single-instance
  // service, the process and updater services (served with the other plugin commands), the
  // command dispatcher, the setup hook and the window-event hook.
  auto second_starts = std::make_shared<SecondStarts>(
      [](AppHandle& app, std::vector<std::string> a, std::string cwd) { on_second_instance(app, a, cwd); });
  auto plugins = std::make_shared<PluginCommands>(executor);
  auto dispatcher = std::make_shared<Dispatcher>(tasks, executor, services);
  CommandHandler own = [dispatcher](Invocation call) { return dispatcher->invoke(std::move(call)); };
  builder->set_command_handler(
      [own, plugins](Invocation call) { return handle_page_call(std::move(call), own, *plugins); });
  // Filled once the context is built, before the loop can call the hook.
  auto context_slot = std::make_shared<ContextPtr>();
  builder->set_setup_hook(
      [steps = deps.setup, context_slot](AppHandle& app) { return setup_hook(app, **context_slot, steps); });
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
  if (context->ok() && !context->value()) context.emplace(err("no context was built"));
  if (!context->ok()) {
    return fatal(deps.streams, "creating the generated application context failed: ", context->error());
  }
  *context_slot = context->value();
  const ApplicationContext& ctx = **context_slot;

  // Read now: once an update has replaced the file, the system no longer names it.
  std::filesystem::path own_file = deps.own_executable;
  if (own_file.empty()) {
    if (Result<std::filesystem::path> found = platform::own_executable_path(); found.ok()) own_file = *found;
  }
  plugins->configure(plugin_settings(ctx, own_file, deps.locations));

  std::error_code ec;
  const platform::HandOver mine{given, path_to_utf8(std::filesystem::current_path(ec))};
  const InstanceClaimer claim =
      deps.claim_instance ? deps.claim_instance : InstanceClaimer(platform::claim_single_instance);
  Result<platform::InstanceClaim> claimed =
      claim(single_instance_name(ctx.config.identifier, deps.locations.instance_scope), mine,
            [second_starts](platform::HandOver h) { second_starts->arrived(std::move(h)); });
  if (!claimed) return fatal(deps.streams, "failed to run Wrenlow: ", claimed.error());
  if (claimed->handed_over) return 0;

  Result<std::unique_ptr<ShellApp>> built = builder->build(shell_description(*context_slot, deps.locations));
  if (!built) return fatal(deps.streams, "failed to run Wrenlow: ", built.error());
  if (!*built) return fatal(deps.streams, "failed to run Wrenlow: ", "no application was built");
  ShellApp& shell = **built;
  second_starts->attach(shell.handle());

  Result<LoopEnd> end = shell.run([&tasks](AppHandle& app, RunEvent& event) { handle_run_event(tasks, app, event); });
  if (!end) return fatal(deps.streams, "failed to run Wrenlow: ", end.error());
  if (end->restart) {
    // The next process must find the single-instance name free.
    if (claimed->guard) claimed->guard->release();
    Status<> again = start_again(own_file, given);
    if (!again) write_line(deps.streams.err, "restart failed: ", again.error());
  }
  return end->exit_code;
}

}  // namespace

int run(const std::vector<std::string>& args, const StartupDeps& deps) {
  const Mode mode = select_mode(args);
  if (mode != Mode::Desktop) return run_worker_mode(mode, deps.workers, deps.streams);
  return run_desktop(args, deps);
}

Status<> setup_hook(AppHandle& app, const ApplicationContext& context, const SetupSteps& steps) {
  if (steps.install_caption_style_handler) WRENLOW_TRY_STATUS(steps.install_caption_style_handler(app, context));
  if (steps.build_tray_menu) WRENLOW_TRY_STATUS(steps.build_tray_menu(app, context));
  return {};
}

SetupSteps desktop_setup_steps(std::function<std::string()> weixin_state, TaskState& tasks) {
  TaskState* state = &tasks;
  TrayServices services{std::move(weixin_state), [state](AppHandle& app) {
                          state->QUIT_REQUESTED.exchange(true, std::memory_order_seq_cst);
                          app.request_exit(0);
                        }};
  SetupSteps steps;
  steps.install_caption_style_handler = [](AppHandle& app, const ApplicationContext&) {
    return install_caption_style_handler(app);
  };
  steps.build_tray_menu = [services](AppHandle& app, const ApplicationContext& context) {
    return build_tray_menu(app, context, services);
  };
  return steps;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  if (!app.has_window(kMainWindow)) return;
  // Each request is made even when the one before failed.
  (void)app.show(kMainWindow);
  (void)app.unminimize(kMainWindow);
  (void)app.set_focus(kMainWindow);
}

}  // namespace wrenlow::app
