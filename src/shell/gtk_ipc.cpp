// The page's calls: admission, the program's own commands through the command handler, the shell's
// plugin commands, events to the page's listeners and the updater's progress channel.
#include <thread>

#include "app/permissions.h"
#include "shell/gtk_shell_state.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::shell {
namespace {

constexpr std::chrono::milliseconds kDefaultCheckTimeout{30000};

// A reference to a pending reply and the JavaScript context its answer is built in. The last
// reference may be dropped on a pool thread; WebKit's objects are released on the UI thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~PendingReply() {
    if (g_main_context_is_owner(g_main_context_default())) {
      release(reply_, js_);
      return;
    }
    struct Pair {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
    };
    g_idle_add(
        [](gpointer p) {
          auto* pair = static_cast<Pair*>(p);
          release(pair->reply, pair->js);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new Pair{reply_, js_});
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply() const { return reply_; }
  JSCContext* js() const { return js_; }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

// Owned JSCValue.
struct Js {
  JSCValue* v = nullptr;
  explicit Js(JSCValue* value) : v(value) {}
  ~Js() {
    if (v) g_object_unref(v);
  }
  Js(const Js&) = delete;
  Js& operator=(const Js&) = delete;
};

Js property(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return Js(nullptr);
  return Js(jsc_value_object_get_property(object, name));
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  Js p = property(object, name);
  if (!p.v || !jsc_value_is_string(p.v)) return std::nullopt;
  char* s = jsc_value_to_string(p.v);
  std::string out(s ? s : "");
  g_free(s);
  return out;
}

std::optional<double> number_property(JSCValue* object, const char* name) {
  Js p = property(object, name);
  if (!p.v || !jsc_value_is_number(p.v)) return std::nullopt;
  return jsc_value_to_double(p.v);
}

bool is_absent(JSCValue* v) { return !v || jsc_value_is_undefined(v) || jsc_value_is_null(v); }

void set(JSCValue* object, const char* name, JSCValue* value) {
  jsc_value_object_set_property(object, name, value);
  g_object_unref(value);
}

PageAnswer invalid_args(const std::string& command, const std::string& why) {
  return PageAnswer::text(false, "invalid args for command " + command + ": " + why);
}

std::string architecture_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

PageAnswer PageAnswer::json(bool ok, std::string json_text) {
  return PageAnswer{ok, [text = std::move(json_text)](JSCContext* js) { return jsc_value_new_from_json(js, text.c_str()); }};
}

PageAnswer PageAnswer::text(bool ok, std::string text) {
  return PageAnswer{ok, [t = std::move(text)](JSCContext* js) { return jsc_value_new_string(js, t.c_str()); }};
}

PageAnswer PageAnswer::number(double n) {
  return PageAnswer{true, [n](JSCContext* js) { return jsc_value_new_number(js, n); }};
}

PageAnswer PageAnswer::null() {
  return PageAnswer{true, [](JSCContext* js) { return jsc_value_new_null(js); }};
}

void GtkShell::answer(WebKitScriptMessageReply* reply, JSCContext* js, PageAnswer answer) {
  JSCValue* value = answer.value ? answer.value(js) : nullptr;
  if (!value) {
    jsc_context_clear_exception(js);
    value = jsc_value_new_string(js, "the shell could not build the answer");
    answer.ok = false;
  }
  JSCValue* envelope = jsc_value_new_object(js, nullptr, nullptr);
  set(envelope, "ok", jsc_value_new_boolean(js, answer.ok));
  set(envelope, "value", value);
  webkit_script_message_reply_return_value(reply, envelope);
  g_object_unref(envelope);
}

void GtkShell::call_page(const char* body, GVariant* args) {
  if (!web_view_) {
    g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  webkit_web_view_call_async_javascript_function(web_view_, body, -1, args, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void GtkShell::on_page_committed() { listeners_.clear(); }

void GtkShell::on_window_state(GdkWindowState state) { minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0; }

void GtkShell::on_window_destroyed() {
  window_gone_ = true;
  web_view_ = nullptr;
  app::WindowEvent event{app::WindowEventKind::destroyed, std::nullopt};
  dispatch_window_event(event);
  // No window left: the shell asks to end, with no code of its own.
  request_exit(std::nullopt);
}

void GtkShell::on_page_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(message);
  auto pending = std::make_shared<PendingReply>(reply, js);
  std::weak_ptr<GtkShell> weak = weak_from_this();
  // Answers may come from any thread; they are delivered on the UI thread, at most once.
  auto done = [weak, pending](PageAnswer a) {
    auto s = weak.lock();
    if (!s) return;
    s->post([weak, pending, a = std::move(a)]() mutable {
      if (auto shell = weak.lock()) shell->answer(pending->reply(), pending->js(), std::move(a));
    });
  };

  const std::optional<std::string> cmd = string_property(message, "cmd");
  if (!cmd) {
    done(PageAnswer::text(false, "the call names no command"));
    return;
  }
  Status<> admitted = app::admit_call(*cmd, app::kMainWindow, page_is_local());
  if (!admitted.ok()) {
    done(PageAnswer::text(false, admitted.error()));
    return;
  }
  Js args = property(message, "args");
  if (app::is_plugin_command(*cmd)) {
    handle_plugin(*cmd, args.v, done);
    return;
  }

  app::CommandPayload payload;
  if (args.v && (jsc_value_is_typed_array(args.v) || jsc_value_is_array_buffer(args.v))) {
    gsize size = 0;
    auto* data = static_cast<const std::uint8_t*>(jsc_value_is_typed_array(args.v)
                                                      ? jsc_value_typed_array_get_data(args.v, &size)
                                                      : jsc_value_array_buffer_get_data(args.v, &size));
    payload = app::BytesPayload{std::vector<std::uint8_t>(data, data + size)};
  } else {
    char* text = is_absent(args.v) ? nullptr : jsc_value_to_json(args.v, 0);
    payload = app::JsonPayload{text ? std::string(text) : std::string("{}")};
    g_free(text);
  }
  app::CommandReply command_reply([done](app::CommandOutcome outcome) {
    done(PageAnswer::json(outcome.ok, std::move(outcome.json)));
  });
  app::Invocation invocation{*cmd, std::move(payload), std::move(command_reply), handle_};
  const bool taken = services_.command_handler && services_.command_handler(std::move(invocation));
  if (!taken) done(PageAnswer::text(false, "Command " + *cmd + " not found"));
}

void GtkShell::emit(std::string event, std::string payload_json) {
  std::weak_ptr<GtkShell> weak = weak_from_this();
  post([weak, event = std::move(event), payload = std::move(payload_json)] {
    auto s = weak.lock();
    if (!s) return;
    for (const auto& [id, listener] : s->listeners_) {
      if (listener.event != event) continue;
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "handler", g_variant_new_double(listener.handler));
      g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(event.c_str()));
      g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(id));
      g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      s->call_page(
          "window.__WRENLOW_IPC__.runCallback(handler, { event: name, id: id, payload: JSON.parse(payload) });",
          g_variant_builder_end(&b));
    }
  });
}

void GtkShell::handle_plugin(const std::string& name, JSCValue* args, std::function<void(PageAnswer)> done) {
  const auto not_found = [&] { done(PageAnswer::text(false, "Command " + name + " not found")); };

  if (name == "plugin:event|listen") {
    const std::optional<std::string> event = string_property(args, "event");
    const std::optional<double> handler = number_property(args, "handler");
    if (!event || !handler) return done(invalid_args(name, "expected event and handler"));
    const double id = next_event_id_++;
    listeners_[id] = Listener{*event, *handler};
    return done(PageAnswer::number(id));
  }
  if (name == "plugin:event|unlisten") {
    const std::optional<double> id = number_property(args, "eventId");
    if (!id) return done(invalid_args(name, "expected eventId"));
    listeners_.erase(*id);
    return done(PageAnswer::null());
  }
  if (name == "plugin:app|version") return done(PageAnswer::text(true, context_->package.version.text()));
  if (name == "plugin:window|set_theme") {
    const std::string label = string_property(args, "label").value_or(std::string(app::kMainWindow));
    if (!has_window(label)) return done(PageAnswer::text(false, "window " + label + " not found"));
    const std::optional<std::string> value = string_property(args, "value");
    if (value && *value != "light" && *value != "dark")
      return done(invalid_args(name, "unknown theme " + *value));
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 value && *value == "dark" ? TRUE : FALSE, nullptr);
    return done(PageAnswer::null());
  }
  if (name == "plugin:window|start_dragging") {
    if (!has_window(app::kMainWindow)) return done(PageAnswer::text(false, "window main not found"));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    gint x = 0, y = 0;
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return done(PageAnswer::null());
  }
  if (name == "plugin:window|internal_toggle_maximize") {
    if (!has_window(app::kMainWindow)) return done(PageAnswer::text(false, "window main not found"));
    const app::WindowConfig* config = context_->window(app::kMainWindow);
    if (config && config->resizable && config->maximizable) {
      if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
      else gtk_window_maximize(window_);
    }
    return done(PageAnswer::null());
  }
  if (name == "plugin:process|restart") {
    if (!services_.process_service) return not_found();
    restart();  // the call never resolves: the program starts again
    return;
  }
  if (name == "plugin:resources|close") {
    const std::optional<double> rid = number_property(args, "rid");
    if (!rid) return done(invalid_args(name, "expected rid"));
    if (updates_.erase(*rid) == 0) return done(PageAnswer::text(false, "resource id is invalid"));
    return done(PageAnswer::null());
  }
  if (name == "plugin:updater|check") {
    if (!services_.updater_service) return not_found();
    return updater_check(args, std::move(done));
  }
  if (name == "plugin:updater|download_and_install") {
    if (!services_.updater_service) return not_found();
    return updater_download_and_install(args, std::move(done));
  }
  not_found();
}

UpdaterSettings GtkShell::updater_settings() const {
  UpdaterSettings s;
  s.endpoints = context_->config.updater.endpoints;
  s.pubkey = context_->config.updater.pubkey;
  s.current_version = context_->package.version;
  s.arch = architecture_name();
  s.executable = executable_;
  s.https_only = !settings::kTestBuild;
  if constexpr (settings::kTestBuild) {
    // Lets end-to-end tests point a test build at their own update server and key.
    if (const char* e = std::getenv("WRENLOW_TEST_UPDATER_ENDPOINT")) s.endpoints = {e};
    if (const char* k = std::getenv("WRENLOW_TEST_UPDATER_PUBKEY")) s.pubkey = k;
    if (const char* x = std::getenv("WRENLOW_TEST_UPDATER_EXECUTABLE")) s.executable = x;
  }
  return s;
}

void GtkShell::updater_check(JSCValue* args, std::function<void(PageAnswer)> done) {
  std::chrono::milliseconds timeout = kDefaultCheckTimeout;
  if (std::optional<double> ms = number_property(args, "timeout"); ms && *ms > 0)
    timeout = std::chrono::milliseconds(static_cast<long long>(*ms));
  std::weak_ptr<GtkShell> weak = weak_from_this();
  std::thread([weak, settings = updater_settings(), timeout, done = std::move(done)] {
    Result<std::optional<FoundUpdate>> found = check_for_update(settings, timeout);
    auto s = weak.lock();
    if (!s) return;
    if (!found.ok()) return done(PageAnswer::text(false, found.error()));
    if (!*found) return done(PageAnswer::null());
    s->post([weak, update = std::move(**found), done] {
      auto shell = weak.lock();
      if (!shell) return;
      const double rid = shell->next_resource_id_++;
      shell->updates_[rid] = update;
      done(PageAnswer{true, [rid, update](JSCContext* js) {
                        JSCValue* o = jsc_value_new_object(js, nullptr, nullptr);
                        set(o, "rid", jsc_value_new_number(js, rid));
                        set(o, "currentVersion", jsc_value_new_string(js, update.current_version.c_str()));
                        set(o, "version", jsc_value_new_string(js, update.manifest.version.c_str()));
                        if (update.manifest.pub_date)
                          set(o, "date", jsc_value_new_string(js, update.manifest.pub_date->c_str()));
                        if (update.manifest.notes)
                          set(o, "body", jsc_value_new_string(js, update.manifest.notes->c_str()));
                        JSCValue* raw = jsc_value_new_from_json(js, update.manifest.raw_json.c_str());
                        set(o, "rawJson", raw ? raw : jsc_value_new_null(js));
                        return o;
                      }});
    });
  }).detach();
}

void GtkShell::updater_download_and_install(JSCValue* args, std::function<void(PageAnswer)> done) {
  const std::string name = "plugin:updater|download_and_install";
  const std::optional<double> rid = number_property(args, "rid");
  Js on_event = property(args, "onEvent");
  const std::optional<double> channel = number_property(on_event.v, "__channel__");
  if (!rid || !channel) return done(invalid_args(name, "expected rid and onEvent"));
  auto it = updates_.find(*rid);
  if (it == updates_.end()) return done(PageAnswer::text(false, "resource id is invalid"));
  if (update_running_) return done(PageAnswer::text(false, "an update is already being installed"));
  update_running_ = true;

  std::weak_ptr<GtkShell> weak = weak_from_this();
  const double ch = *channel;
  // Each message is posted in order; the page's callback sees Started, Progress..., Finished.
  auto send = [weak, ch](const char* body, GVariantBuilder* b) {
    g_variant_builder_add(b, "{sv}", "channel", g_variant_new_double(ch));
    GVariant* v = g_variant_ref_sink(g_variant_builder_end(b));
    auto s = weak.lock();
    if (!s) {
      g_variant_unref(v);
      return;
    }
    s->post([weak, body, v] {
      if (auto shell = weak.lock()) shell->call_page(body, g_variant_ref(v));
      g_variant_unref(v);
    });
  };
  DownloadProgress progress;
  progress.started = [send](std::optional<std::uint64_t> length) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // Arguments reach the page as numbers, strings and dictionaries only: no booleans.
    g_variant_builder_add(&b, "{sv}", "known", g_variant_new_double(length.has_value() ? 1.0 : 0.0));
    g_variant_builder_add(&b, "{sv}", "length", g_variant_new_double(length ? double(*length) : 0.0));
    send("window.__WRENLOW_IPC__.runCallback(channel, { event: 'Started', data: known === 1 ? { contentLength: length } : {} });",
         &b);
  };
  progress.chunk = [send](std::size_t n) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "length", g_variant_new_double(double(n)));
    send("window.__WRENLOW_IPC__.runCallback(channel, { event: 'Progress', data: { chunkLength: length } });", &b);
  };
  progress.finished = [send] {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    send("window.__WRENLOW_IPC__.runCallback(channel, { event: 'Finished' });", &b);
  };

  std::thread([weak, settings = updater_settings(), update = it->second, progress, done = std::move(done)] {
    Status<> outcome = [&]() -> Status<> {
      WRENLOW_TRY(std::vector<std::uint8_t> verified, download_verified_update(settings, update, progress));
      return install_update(settings, verified);
    }();
    auto s = weak.lock();
    if (!s) return;
    s->post([weak] {
      if (auto shell = weak.lock()) shell->update_running_ = false;
    });
    done(outcome.ok() ? PageAnswer::null() : PageAnswer::text(false, outcome.error()));
  }).detach();
}

}  // namespace wrenlow::shell
