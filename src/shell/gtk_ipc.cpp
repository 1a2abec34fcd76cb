// The page's calls: every call goes to the program's command handler with its argument payload,
// and its answer goes back to the page; events to the page's subscriptions and messages to the
// page's callbacks.
#include "shell/gtk_shell_state.h"

namespace wrenlow::shell {
namespace {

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

bool is_absent(JSCValue* v) { return !v || jsc_value_is_undefined(v) || jsc_value_is_null(v); }

// An answer to one page call: JSON text, or a plain text the shell says itself.
struct PageAnswer {
  bool ok = false;
  bool is_json = false;
  std::string content;
};

PageAnswer shell_failure(std::string text) { return PageAnswer{false, false, std::move(text)}; }

}  // namespace

void GtkShell::call_page(const char* body, GVariant* args) {
  if (!web_view_) {
    g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  webkit_web_view_call_async_javascript_function(web_view_, body, -1, args, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void GtkShell::on_page_committed() {
  listeners_.clear();
  ++page_load_;
}

void GtkShell::on_window_state(GdkWindowState state) { minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0; }

void GtkShell::on_window_destroyed() {
  window_gone_ = true;
  web_view_ = nullptr;
  app::WindowEvent event{app::WindowEventKind::Destroyed, std::nullopt};
  dispatch_window_event(event);
  // No window left: the shell asks to end, with no code of its own.
  request_exit(std::nullopt);
}

// The script message's context is WebKit's, lent for the handler only: WebKit drops it after some
// idle seconds and makes a new one, and a value built later in the old one crosses into the new
// one when it is sent (their strings then belong to two engines, and freeing the old one can
// crash). So nothing of the message is kept: the handler lets WebKit answer the post at once, and
// the command's answer goes to the page later as a function call with plain arguments, the way
// events do.
void GtkShell::on_page_message(JSCValue* message, WebKitScriptMessageReply*) {
  Js id_value = property(message, "id");
  if (!id_value.v || !jsc_value_is_number(id_value.v)) return;  // not a call of the bridge's
  const double id = jsc_value_to_double(id_value.v);
  std::weak_ptr<GtkShell> weak = weak_from_this();
  // Answers may come from any thread; they are delivered on the UI thread, in order, at most once.
  auto done = [weak, id, page = page_load_](PageAnswer a) {
    auto s = weak.lock();
    if (!s) return;
    s->post([weak, id, page, a = std::move(a)] {
      auto shell = weak.lock();
      if (!shell || shell->page_load_ != page) return;
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(id));
      // Only numbers and strings cross as arguments.
      g_variant_builder_add(&b, "{sv}", "ok", g_variant_new_double(a.ok ? 1 : 0));
      g_variant_builder_add(&b, "{sv}", "answer", g_variant_new_string(a.content.c_str()));
      g_variant_builder_add(&b, "{sv}", "json", g_variant_new_double(a.is_json ? 1 : 0));
      shell->call_page("window.__WRENLOW_IPC__.settle(id, ok === 1, answer, json === 1);", g_variant_builder_end(&b));
    });
  };

  const std::optional<std::string> cmd = string_property(message, "cmd");
  if (!cmd) {
    done(shell_failure("the call names no command"));
    return;
  }
  Js args = property(message, "args");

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
    done(PageAnswer{outcome.ok, true, std::move(outcome.json)});
  });
  app::Invocation invocation{
      *cmd, std::move(payload), std::move(command_reply), handle_, std::string(app::kMainWindow), page_is_local()};
  const bool taken = hooks_.command_handler && hooks_.command_handler(std::move(invocation));
  if (!taken) done(shell_failure("Command " + *cmd + " not found"));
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
      g_variant_builder_add(&b, "{sv}", "handler", g_variant_new_double(double(listener.handler)));
      g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(event.c_str()));
      g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(double(id)));
      g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      s->call_page(
          "window.__WRENLOW_IPC__.runCallback(handler, { event: name, id: id, payload: JSON.parse(payload) });",
          g_variant_builder_end(&b));
    }
  });
}

std::uint64_t GtkShell::listen(std::string event, std::uint64_t handler) {
  const std::uint64_t id = next_subscription_++;
  listeners_[id] = Listener{std::move(event), handler};
  return id;
}

void GtkShell::unlisten(std::uint64_t subscription) { listeners_.erase(subscription); }

void GtkShell::call_page_callback(std::uint64_t callback, std::string json) {
  std::weak_ptr<GtkShell> weak = weak_from_this();
  // Posted in order, so the page sees the messages in the order they were sent.
  post([weak, callback, json = std::move(json)] {
    auto s = weak.lock();
    if (!s) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "callback", g_variant_new_double(double(callback)));
    g_variant_builder_add(&b, "{sv}", "message", g_variant_new_string(json.c_str()));
    s->call_page("window.__WRENLOW_IPC__.runCallback(callback, JSON.parse(message));", g_variant_builder_end(&b));
  });
}

}  // namespace wrenlow::shell
