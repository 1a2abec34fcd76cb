// The desktop program in miniature, for the shell's memory benchmark and for the one thing the
// end-to-end test cannot ask the program itself for: an event sent on demand. The GTK shell with
// its single instance, process and updater services, the real caption style and tray. Its
// sanitizer suppressions come from the test's environment (lsan.supp, ubsan.supp).
#include <iostream>
#include <variant>

#include "app/app_context.h"
#include "app/caption_style.h"
#include "app/tray.h"
#include "shell/gtk_shell.h"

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
  auto context = app::generated_app_context(app::embedded_asset_table());
  if (!context.ok()) {
    std::cerr << "creating the application context failed: " << context.error() << "\n";
    return 101;
  }
  auto shared = std::make_shared<const app::ApplicationContext>(std::move(context).value());

  auto builder = shell::make_gtk_shell_builder();
  builder->add_single_instance([](app::AppHandle& a, std::vector<std::string>, std::string) {
    (void)a.show(app::kMainWindow);
    (void)a.unminimize(app::kMainWindow);
    (void)a.set_focus(app::kMainWindow);
  });
  builder->add_process_service();
  builder->add_updater_service();
  builder->set_command_handler(handle_command);
  builder->set_setup_hook([shared](app::AppHandle& a) -> Status<> {
    WRENLOW_TRY_STATUS(app::install_caption_style_handler(a));
    app::TrayServices services{[] { return std::string("stopped"); },
                               [](app::AppHandle& h) { h.request_exit(0); }};
    return app::build_tray_menu(a, *shared, services);
  });
  builder->add_window_event_listener([](app::AppHandle& a, std::string_view, app::WindowEvent& e) {
    if (e.kind != app::WindowEventKind::close_requested) return;
    (void)a.hide(app::kMainWindow);
    e.prevention->prevent();
  });

  auto built = builder->build(shared);
  if (!built.ok()) {
    std::cerr << "failed to run Wrenlow " << built.error() << "\n";
    return 1;
  }
  if (built->handed_over) return 0;
  auto code = built->app->run([](app::AppHandle&, app::RunEvent&) {});
  if (!code.ok()) {
    std::cerr << "failed to run Wrenlow " << code.error() << "\n";
    return 1;
  }
  return *code;
}
