// The desktop program in miniature, for the shell's memory benchmark and for the one thing the
// end-to-end test cannot ask the program itself for: an event sent on demand. The GTK shell with
// the program's plugin commands, the real caption style and tray. Its sanitizer suppressions come
// from the test's environment (lsan.supp, ubsan.supp).
#include <iostream>
#include <memory>
#include <variant>

#include "app/app_context.h"
#include "app/executor.h"
#include "app/plugin_commands.h"
#include "app/shell_description.h"
#include "app/startup.h"
#include "app/task_flags.h"
#include "base/digest.h"
#include "shell/gtk_shell.h"
#include "test_settings.h"

using namespace wrenlow;

namespace {

bool handle_command(app::Invocation inv) {
  if (inv.command == "emit_progress") {
    // Sends its argument object as the payload of one "codex-install-progress" event.
    const auto* json = std::get_if<app::JsonPayload>(&inv.payload);
    inv.app->emit("codex-install-progress", json ? json->text : "null");
    inv.reply.resolve("null");
    return true;
  }
  return false;
}

}  // namespace

int main() {
  keep_crypto_state_until_exit();
  auto context = app::generated_app_context(app::embedded_asset_table());
  if (!context.ok()) {
    std::cerr << "creating the application context failed: " << context.error() << "\n";
    return 101;
  }
  auto shared = std::make_shared<const app::ApplicationContext>(std::move(context).value());
  // As the program's test build does: automation when a WebDriver started it, and what the test
  // settings name.
  auto locations = test_settings::process_service_locations();
  if (!locations.ok()) {
    std::cerr << locations.error() << "\n";
    return 101;
  }

  app::Executor executor;
  auto plugins = std::make_shared<app::PluginCommands>(executor);
  plugins->configure(app::plugin_settings(*shared, {}, *locations));
  app::TaskState tasks;
  const app::SetupSteps steps = app::desktop_setup_steps([] { return std::string("stopped"); }, tasks);

  auto builder = shell::make_gtk_shell_builder();
  builder->set_command_handler(
      [plugins](app::Invocation inv) { return app::handle_page_call(std::move(inv), handle_command, *plugins); });
  builder->set_setup_hook([shared, steps](app::AppHandle& a) { return app::setup_hook(a, *shared, steps); });
  builder->add_window_event_listener([](app::AppHandle& a, std::string_view, app::WindowEvent& e) {
    if (e.kind != app::WindowEventKind::CloseRequested) return;
    (void)a.hide(app::kMainWindow);
    e.prevention->prevent();
  });

  auto built = builder->build(app::shell_description(shared, *locations));
  if (!built.ok()) {
    std::cerr << "failed to run Wrenlow " << built.error() << "\n";
    return 1;
  }
  auto end = (*built)->run([](app::AppHandle&, app::RunEvent&) {});
  if (!end.ok()) {
    std::cerr << "failed to run Wrenlow " << end.error() << "\n";
    return 1;
  }
  return end->exit_code;
}
