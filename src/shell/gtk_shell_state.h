// Inside the GTK shell: the one object that owns the window, the web view, the tray and the IPC
// state while the event loop runs. Everything here runs on the UI thread unless marked otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/shell_port.h"
#include "shell/single_instance.h"
#include "shell/updater.h"

namespace wrenlow::shell {

class GtkTray;

// How the builder configured the shell.
struct ShellServices {
  bool single_instance = false;
  app::SecondInstanceCallback on_second_instance;
  bool process_service = false;
  bool updater_service = false;
  app::CommandHandler command_handler;
  app::SetupHook setup_hook;
  std::vector<app::WindowEventHook> window_event_hooks;
};

// An answer to one page call, built on the UI thread in the JavaScript context of the reply.
struct PageAnswer {
  bool ok = false;
  std::function<JSCValue*(JSCContext*)> value;

  static PageAnswer json(bool ok, std::string json_text);
  static PageAnswer text(bool ok, std::string text);
  static PageAnswer number(double n);
  static PageAnswer null();
};

class GtkShell : public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(std::shared_ptr<const app::ApplicationContext> context, ShellServices services,
           std::unique_ptr<SingleInstance> instance, std::filesystem::path executable,
           std::vector<std::string> argv);
  ~GtkShell();

  Result<int> run(app::RunEventHandler on_run_event);

  // --- app::AppHandle, UI thread
  bool has_window(std::string_view label) const;
  Status<> show(std::string_view label);
  Status<> hide(std::string_view label);
  Status<> unminimize(std::string_view label);
  Status<> set_focus(std::string_view label);
  Status<> set_title(std::string_view label, std::string_view title);
  Status<> clear_icon(std::string_view label);
  Result<bool> is_visible(std::string_view label) const;
  Result<bool> is_minimized(std::string_view label) const;
  Status<> create_tray(app::TrayIcon icon);
  Status<> set_tray_item_text(std::string_view item_id, std::string_view text);

  // --- any thread
  void emit(std::string event, std::string payload_json);
  void post(std::function<void()> fn);
  void request_exit(std::optional<int> code);
  void restart();

  std::shared_ptr<app::AppHandle> handle() const { return handle_; }
  const app::SecondInstanceCallback& services_on_second() const;

  // --- used by the parts in the other files
  const app::ApplicationContext& context() const { return *context_; }
  WebKitWebView* web_view() const { return web_view_; }
  GtkWindow* window() const { return window_; }
  bool page_is_local() const;
  void on_page_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void answer(WebKitScriptMessageReply* reply, JSCContext* js, PageAnswer answer);
  // Calls `window.__WRENLOW_IPC__.runCallback` in the page: `body` is a JavaScript function body
  // that sees `args` (a{sv}) as its local variables.
  void call_page(const char* body, GVariant* args);
  void dispatch_window_event(app::WindowEvent& event);
  void on_page_committed();
  void on_window_state(GdkWindowState state);
  void on_window_destroyed();

 private:
  struct Listener {
    std::string event;
    double handler = 0;
  };

  Status<> create_main_window();
  void configure_web_context();
  void handle_plugin(const std::string& name, JSCValue* args, std::function<void(PageAnswer)> done);
  void updater_check(JSCValue* args, std::function<void(PageAnswer)> done);
  void updater_download_and_install(JSCValue* args, std::function<void(PageAnswer)> done);
  UpdaterSettings updater_settings() const;
  void end_loop(int code, bool restart);

  std::shared_ptr<const app::ApplicationContext> context_;
  ShellServices services_;
  std::unique_ptr<SingleInstance> instance_;
  std::filesystem::path executable_;
  std::vector<std::string> argv_;
  std::shared_ptr<app::AppHandle> handle_;
  // Cleared when the loop ends, so work posted late from other threads finds nothing to touch.
  std::shared_ptr<std::atomic<bool>> alive_;

  app::RunEventHandler on_run_event_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool restarting_ = false;
  Result<int> setup_failure_ = 0;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GtkWindow* window_ = nullptr;
  bool window_gone_ = false;
  bool minimized_ = false;
  gulong icon_guard_ = 0;

  std::unique_ptr<GtkTray> tray_;

  std::map<double, Listener> listeners_;  // by event id
  double next_event_id_ = 1;
  std::map<double, FoundUpdate> updates_;  // resources by id
  double next_resource_id_ = 1;
  bool update_running_ = false;
};

// The script injected before any page script: defines window.__WRENLOW_IPC__ and the drag strips.
extern const char* const kIpcBridgeScript;
// Name of the script message handler the bridge posts to.
inline constexpr const char* kIpcHandlerName = "wrenlowIpc";

}  // namespace wrenlow::shell
