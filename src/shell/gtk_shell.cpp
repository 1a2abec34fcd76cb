#include "shell/gtk_shell.h"

#include "shell/gtk_shell_state.h"
#include "shell/gtk_tray.h"

namespace wrenlow::shell {
namespace {

constexpr std::string_view kMain = app::kMainWindow;

Status<> no_window(std::string_view label) { return err("window " + std::string(label) + " not found"); }

// The running app as the program sees it. Holds the shell weakly: a task that outlives the event
// loop finds nothing to act on.
class GtkAppHandle : public app::AppHandle {
 public:
  explicit GtkAppHandle(std::weak_ptr<GtkShell> shell) : shell_(std::move(shell)) {}

  bool has_window(std::string_view l) override {
    return with(false, [&](GtkShell& s) { return s.has_window(l); });
  }
  Status<> show(std::string_view l) override {
    return with_status([&](GtkShell& s) { return s.show(l); });
  }
  Status<> hide(std::string_view l) override {
    return with_status([&](GtkShell& s) { return s.hide(l); });
  }
  Status<> unminimize(std::string_view l) override {
    return with_status([&](GtkShell& s) { return s.unminimize(l); });
  }
  Status<> set_focus(std::string_view l) override {
    return with_status([&](GtkShell& s) { return s.set_focus(l); });
  }
  Status<> set_title(std::string_view l, std::string_view t) override {
    return with_status([&](GtkShell& s) { return s.set_title(l, t); });
  }
  Status<> clear_icon(std::string_view l) override {
    return with_status([&](GtkShell& s) { return s.clear_icon(l); });
  }
  Result<bool> is_visible(std::string_view l) override {
    auto s = shell_.lock();
    if (!s) return err("the app has ended");
    return s->is_visible(l);
  }
  Result<bool> is_minimized(std::string_view l) override {
    auto s = shell_.lock();
    if (!s) return err("the app has ended");
    return s->is_minimized(l);
  }
  Status<> set_theme(std::string_view l, app::WindowTheme theme) override {
    return with_status([&](GtkShell& s) { return s.set_theme(l, theme); });
  }
  Status<> start_dragging(std::string_view l) override {
    return with_status([&](GtkShell& s) { return s.start_dragging(l); });
  }
  Status<> toggle_maximize(std::string_view l) override {
    return with_status([&](GtkShell& s) { return s.toggle_maximize(l); });
  }
  void emit(std::string_view event, std::string payload_json) override {
    if (auto s = shell_.lock()) s->emit(std::string(event), std::move(payload_json));
  }
  std::uint64_t listen(std::string event, std::uint64_t handler) override {
    auto s = shell_.lock();
    return s ? s->listen(std::move(event), handler) : 0;
  }
  void unlisten(std::uint64_t subscription) override {
    if (auto s = shell_.lock()) s->unlisten(subscription);
  }
  void call_page_callback(std::uint64_t callback, std::string json) override {
    if (auto s = shell_.lock()) s->call_page_callback(callback, std::move(json));
  }
  void run_on_ui_thread(std::function<void()> fn) override {
    if (auto s = shell_.lock()) s->post(std::move(fn));
  }
  void request_exit(int code) override {
    if (auto s = shell_.lock()) s->request_exit(code);
  }
  void restart() override {
    if (auto s = shell_.lock()) s->restart();
  }
  Status<> create_tray(app::TrayIcon icon) override {
    return with_status([&](GtkShell& s) { return s.create_tray(std::move(icon)); });
  }
  Status<> set_tray_item_text(std::string_view id, std::string_view text) override {
    return with_status([&](GtkShell& s) { return s.set_tray_item_text(id, text); });
  }

 private:
  template <class F>
  bool with(bool fallback, F f) {
    auto s = shell_.lock();
    return s ? f(*s) : fallback;
  }
  template <class F>
  Status<> with_status(F f) {
    auto s = shell_.lock();
    if (!s) return err("the app has ended");
    return f(*s);
  }
  std::weak_ptr<GtkShell> shell_;
};

class GtkShellApp : public app::ShellApp {
 public:
  explicit GtkShellApp(std::shared_ptr<GtkShell> shell) : shell_(std::move(shell)) {}
  std::shared_ptr<app::AppHandle> handle() override { return shell_->handle(); }
  Result<app::LoopEnd> run(app::RunEventHandler on_run_event) override { return shell_->run(std::move(on_run_event)); }

 private:
  std::shared_ptr<GtkShell> shell_;
};

class GtkShellBuilder : public app::ShellBuilder {
 public:
  void set_command_handler(app::CommandHandler handler) override { hooks_.command_handler = std::move(handler); }
  void set_setup_hook(app::SetupHook hook) override { hooks_.setup_hook = std::move(hook); }
  void add_window_event_listener(app::WindowEventHook hook) override {
    hooks_.window_event_hooks.push_back(std::move(hook));
  }

  Result<std::unique_ptr<app::ShellApp>> build(app::ShellDescription description) override {
    if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
    auto shell = std::make_shared<GtkShell>(std::move(description), std::move(hooks_));
    shell->make_handle();
    return std::unique_ptr<app::ShellApp>(std::make_unique<GtkShellApp>(std::move(shell)));
  }

 private:
  ShellHooks hooks_;
};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::unique_ptr<app::ShellBuilder> make_gtk_shell_builder() { return std::make_unique<GtkShellBuilder>(); }

void prepare_web_engine_environment() {
  // The page waits in the tray all day and its scripts run in short bursts: without the script
  // engine's just-in-time compilers the web process holds some 16 MB less (no executable pools, no
  // compiled code) and the page starts as quickly. A choice the user made in the environment stays.
  g_setenv("JSC_useJIT", "false", FALSE);
}

GtkShell::GtkShell(app::ShellDescription description, ShellHooks hooks)
    : description_(std::move(description)),
      hooks_(std::move(hooks)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {}

void GtkShell::make_handle() { handle_ = std::make_shared<GtkAppHandle>(weak_from_this()); }

GtkShell::~GtkShell() {
  alive_->store(false);
  tray_.reset();
  if (window_ && !window_gone_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (content_manager_) g_object_unref(content_manager_);
  if (web_context_) g_object_unref(web_context_);
  if (loop_) g_main_loop_unref(loop_);
}

void GtkShell::post(std::function<void()> fn) {
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  auto* wrapped = new std::function<void()>([alive, fn = std::move(fn)] {
    if (alive->load()) fn();
  });
  // Always queued, also on the UI thread: the caller's own handler finishes first.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, wrapped, free_posted);
}

Result<app::LoopEnd> GtkShell::run(app::RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  loop_ = g_main_loop_new(nullptr, FALSE);

  WRENLOW_TRY_STATUS(create_main_window());
  // The setup hook runs once the loop runs, after window "main" exists.
  post([this] {
    if (!hooks_.setup_hook) return;
    Status<> setup = hooks_.setup_hook(*handle_);
    if (!setup.ok()) {
      setup_failure_ = err(setup.error());
      end_loop(1, false);
    }
  });
  g_main_loop_run(loop_);

  if (on_run_event_) {
    app::RunEvent ending{app::RunEventKind::Exit, exit_code_, std::nullopt};
    on_run_event_(*handle_, ending);
  }
  alive_->store(false);
  tray_.reset();
  if (window_ && !window_gone_) {
    window_gone_ = true;
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (!setup_failure_.ok()) return err(setup_failure_.error());
  return app::LoopEnd{exit_code_, restarting_};
}

void GtkShell::end_loop(int code, bool restart) {
  exit_code_ = code;
  restarting_ = restarting_ || restart;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkShell::request_exit(std::optional<int> code) {
  std::weak_ptr<GtkShell> weak = weak_from_this();
  post([weak, code] {
    auto s = weak.lock();
    if (!s) return;
    bool prevented = false;
    app::RunEvent event{app::RunEventKind::ExitRequested, code, app::Prevention(prevented)};
    if (s->on_run_event_) s->on_run_event_(*s->handle_, event);
    if (!prevented) s->end_loop(code.value_or(0), false);
  });
}

void GtkShell::restart() {
  std::weak_ptr<GtkShell> weak = weak_from_this();
  post([weak] {
    auto s = weak.lock();
    if (!s) return;
    bool prevented = false;  // a restart goes through whatever the callback says
    app::RunEvent event{app::RunEventKind::ExitRequested, app::kRestartExitCode, app::Prevention(prevented)};
    if (s->on_run_event_) s->on_run_event_(*s->handle_, event);
    s->end_loop(app::kRestartExitCode, true);
  });
}

void GtkShell::dispatch_window_event(app::WindowEvent& event) {
  for (const app::WindowEventHook& hook : hooks_.window_event_hooks) hook(*handle_, kMain, event);
}

// --- window operations

bool GtkShell::has_window(std::string_view label) const { return label == kMain && window_ && !window_gone_; }

Status<> GtkShell::show(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Status<> GtkShell::hide(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Status<> GtkShell::unminimize(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  gtk_window_deiconify(window_);
  return {};
}

Status<> GtkShell::set_focus(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  return {};
}

Status<> GtkShell::set_title(std::string_view label, std::string_view title) {
  if (!has_window(label)) return no_window(label);
  gtk_window_set_title(window_, std::string(title).c_str());
  return {};
}

namespace {
void drop_icon(GObject* object, GParamSpec*, gpointer) {
  GtkWindow* w = GTK_WINDOW(object);
  if (gtk_window_get_icon(w) || gtk_window_get_icon_name(w)) {
    gtk_window_set_icon(w, nullptr);
    gtk_window_set_icon_name(w, nullptr);
  }
}
}  // namespace

Status<> GtkShell::clear_icon(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  gtk_window_set_icon(window_, nullptr);
  gtk_window_set_icon_name(window_, nullptr);
  // Keeps it that way: any icon set later is dropped again.
  if (!icon_guard_) {
    icon_guard_ = g_signal_connect(window_, "notify::icon", G_CALLBACK(drop_icon), nullptr);
    g_signal_connect(window_, "notify::icon-name", G_CALLBACK(drop_icon), nullptr);
  }
  return {};
}

Result<bool> GtkShell::is_visible(std::string_view label) const {
  if (!has_window(label)) return err("window " + std::string(label) + " not found");
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<bool> GtkShell::is_minimized(std::string_view label) const {
  if (!has_window(label)) return err("window " + std::string(label) + " not found");
  return minimized_;
}

Status<> GtkShell::set_theme(std::string_view label, app::WindowTheme theme) {
  if (!has_window(label)) return no_window(label);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               theme == app::WindowTheme::Dark ? TRUE : FALSE, nullptr);
  return {};
}

Status<> GtkShell::start_dragging(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  gint x = 0, y = 0;
  if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Status<> GtkShell::toggle_maximize(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  return {};
}

Status<> GtkShell::create_tray(app::TrayIcon icon) {
  if (tray_) return err("the tray exists already");
  auto on_menu = icon.on_menu_event;
  auto on_event = icon.on_tray_event;
  std::weak_ptr<GtkShell> weak = weak_from_this();
  WRENLOW_TRY(tray_, GtkTray::create(
                         icon,
                         [weak, on_menu](std::string_view id) {
                           if (auto s = weak.lock(); s && on_menu) on_menu(*s->handle_, id);
                         },
                         [weak, on_event](const app::TrayEvent& e) {
                           if (auto s = weak.lock(); s && on_event) on_event(*s->handle_, e);
                         }));
  return {};
}

Status<> GtkShell::set_tray_item_text(std::string_view item_id, std::string_view text) {
  if (!tray_) return err("there is no tray");
  return tray_->set_item_text(item_id, text);
}

}  // namespace wrenlow::shell
