// Inside the GTK shell: the one object that owns the window, the web view, the tray and the page's
// subscriptions while the event loop runs. Everything here runs on the UI thread unless marked
// otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_port.h"

namespace wrenlow::shell {

class GtkTray;

// How the builder configured the shell.
struct ShellHooks {
  app::CommandHandler command_handler;
  app::SetupHook setup_hook;
  std::vector<app::WindowEventHook> window_event_hooks;
};

class GtkShell : public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(app::ShellDescription description, ShellHooks hooks);
  ~GtkShell();

  // Right after construction, while the shell is owned by a shared pointer.
  void make_handle();
  std::shared_ptr<app::AppHandle> handle() const { return handle_; }

  Result<app::LoopEnd> run(app::RunEventHandler on_run_event);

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
  Status<> set_theme(std::string_view label, app::WindowTheme theme);
  Status<> start_dragging(std::string_view label);
  Status<> toggle_maximize(std::string_view label);
  std::uint64_t listen(std::string event, std::uint64_t handler);
  void unlisten(std::uint64_t subscription);
  Status<> create_tray(app::TrayIcon icon);
  Status<> set_tray_item_text(std::string_view item_id, std::string_view text);

  // --- any thread
  void emit(std::string event, std::string payload_json);
  void call_page_callback(std::uint64_t callback, std::string json);
  void post(std::function<void()> fn);
  void request_exit(std::optional<int> code);
  void restart();

  // --- used by the parts in the other files
  const app::ShellDescription& description() const { return description_; }
  WebKitWebView* web_view() const { return web_view_; }
  GtkWindow* window() const { return window_; }
  bool page_is_local() const;
  void on_page_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch_window_event(app::WindowEvent& event);
  void on_page_committed();
  void on_window_state(GdkWindowState state);
  void on_window_destroyed();

 private:
  struct Listener {
    std::string event;
    std::uint64_t handler = 0;
  };

  Status<> create_main_window();
  void configure_web_context();
  // Calls `window.__WRENLOW_IPC__.runCallback` in the page: `body` is a JavaScript function body
  // that sees `args` (a{sv}) as its local variables.
  void call_page(const char* body, GVariant* args);
  void end_loop(int code, bool restart);

  app::ShellDescription description_;
  ShellHooks hooks_;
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

  std::map<std::uint64_t, Listener> listeners_;  // by subscription id
  std::uint64_t next_subscription_ = 1;
  // Counts the pages loaded: an answer to a call of an earlier page is not given to a later one,
  // whose calls count from 1 again.
  std::uint64_t page_load_ = 0;
};

// The script injected before any page script: defines window.__WRENLOW_IPC__ and the drag strips.
extern const char* const kIpcBridgeScript;
// Name of the script message handler the bridge posts to.
inline constexpr const char* kIpcHandlerName = "wrenlowIpc";

}  // namespace wrenlow::shell
