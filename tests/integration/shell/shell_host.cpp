// The desktop program in miniature, for the shell's end-to-end test and memory benchmark: the GTK
// shell with its single instance, process and updater services, the real caption style and tray,
// and a few commands of its own that let the test see the IPC from both ends.
#include <unistd.h>

#include <iostream>

#include "app/app_context.h"
#include "app/caption_style.h"
#include "app/tray.h"
#include "shell/gtk_shell.h"

using namespace wrenlow;

// WebKit, JavaScriptCore and fontconfig keep process-wide caches that live until exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\nleak:libfontconfig.so\n";
}

// See ubsan.supp.
extern "C" const char* __ubsan_default_options() { return "suppressions=" WRENLOW_UBSAN_SUPPRESSIONS; }

namespace {

bool handle_command(app::Invocation inv) {
  const auto* json = std::get_if<app::JsonPayload>(&inv.payload);
  if (inv.command == "echo") {
    // Answers with its own argument object, unchanged.
    inv.reply.resolve(json ? json->text : "null");
    return true;
  }
  if (inv.command == "fail") {
    inv.reply.reject("\"失败了\"");
    return true;
  }
  if (inv.command == "emit_progress") {
    // Sends its argument object as the payload of one "codex-install-progress" event.
    inv.app->emit("codex-install-progress", json ? json->text : "null");
    inv.reply.resolve("null");
    return true;
  }
  if (inv.command == "hide_window") {
    auto hidden = inv.app->hide(app::kMainWindow);
    if (hidden.ok()) inv.reply.resolve("null");
    else inv.reply.reject("\"hide failed\"");
    return true;
  }
  if (inv.command == "pid") {
    inv.reply.resolve(std::to_string(::getpid()));
    return true;
  }
  if (inv.command == "window_state") {
    auto visible = inv.app->is_visible(app::kMainWindow);
    inv.reply.resolve(visible.ok() && *visible ? "\"visible\"" : "\"hidden\"");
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
