// Process entry: everything happens in wrenlow::app::run; this file only prepares the process and
// wires in the parts of the program that run needs. A test build also reads here, and only here,
// where the test's fakes are (test_settings.h), and passes that on as the run's locations.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/command_services.h"
#include "app/executor.h"
#include "app/startup.h"
#include "app/task_flags.h"
#include "base/digest.h"
#include "chatgpt/app_launch.h"
#include "chatgpt/locale_proxy.h"
#include "connect/commands/weixin_desktop.h"
#include "connect/worker/worker_control.h"
#include "platform/environment.h"
#include "platform/own_program.h"
#include "platform/process.h"
#ifndef _WIN32
#include "shell/gtk_shell.h"
#endif
#if defined(WRENLOW_TEST_SETTINGS_BUILT)
#include "test_settings.h"
#endif

namespace {

wrenlow::app::StartupDeps program_parts(const std::vector<std::string>& args,
                                        wrenlow::app::ServiceLocations locations) {
  using namespace wrenlow;
  app::StartupDeps deps;
  deps.locations = std::move(locations);
#ifndef _WIN32
  // The Windows build has no desktop shell (see the top CMakeLists.txt); without these, a start
  // without a worker flag says that the desktop app is not part of this build.
  deps.make_shell = [] { return shell::make_gtk_shell_builder(); };
  deps.make_context = []() -> Result<std::shared_ptr<const app::ApplicationContext>> {
    WRENLOW_TRY(app::ApplicationContext built, app::generated_app_context(app::embedded_asset_table()));
    return std::make_shared<const app::ApplicationContext>(std::move(built));
  };
#endif
  // The process's own task flags, task pools and command services. The pools and the services are
  // never destroyed: tasks may still run while the process ends, and must not find them torn down
  // under them.
  static app::TaskState tasks;
  static app::Executor* const executor = new app::Executor();
  static const app::CommandServices* const services =
      new app::CommandServices(app::program_command_services(deps.locations));
  deps.tasks = &tasks;
  deps.executor = executor;
  deps.services = services;
  // The tray's status line reads the WeChat connection's state afresh on every click.
  deps.setup = app::desktop_setup_steps([] { return connect::weixin_connect_status(*services->weixin).state; }, tasks);
  // Every worker mode has its body in both builds. The ChatGPT context, like the pools above, is
  // never destroyed: a worker's threads may still use it while the process ends.
  static const chatgpt::ChatGptContext* const chatgpt = new chatgpt::ChatGptContext(deps.locations.app_windows);
  deps.workers.remove_locale_proxy = [] { return chatgpt::remove_locale_proxy(*chatgpt); };
  deps.workers.run_locale_proxy_worker = [] { chatgpt::run_locale_proxy_worker(*chatgpt); };
  deps.workers.run_portable_launch_mode = [args](bool verify) -> Result<bool> {
    WRENLOW_TRY(records::CodexOpenResult opened, chatgpt::run_portable_launch_mode(*chatgpt, verify, args));
    return opened.localizationReady;
  };
  deps.workers.run_weixin_worker = [routes = deps.locations.routes]() -> Status<> {
    auto ran = connect::run_weixin_worker(routes);
    if (!ran) return err(ran.error().full_text());
    return {};
  };
  return deps;
}

}  // namespace

int main(int argc, char** argv) {
  wrenlow::keep_crypto_state_until_exit();
  wrenlow::platform::ignore_broken_pipe_signal();
  // Changes the environment, so it must run before any thread exists.
  wrenlow::platform::fill_windows_folder_variables();
#ifndef _WIN32
  wrenlow::shell::prepare_web_engine_environment();
#endif
  wrenlow::platform::write_standard_streams_as_bytes();
  const std::vector<std::string> args = wrenlow::platform::command_line_arguments(argc, argv);
  wrenlow::app::ServiceLocations locations;
#if defined(WRENLOW_TEST_SETTINGS_BUILT)
  auto read = wrenlow::test_settings::process_service_locations();
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().c_str());
    return wrenlow::app::kStartupFailedExitCode;
  }
  locations = std::move(read).value();
#endif
  return wrenlow::app::run(args, program_parts(args, std::move(locations)));
}
