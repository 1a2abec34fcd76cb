#include "fake_status_notifier_watcher.h"

#include <functional>
#include <utility>

namespace wrenlow_test {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr int kCallTimeoutMs = 10000;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

}  // namespace

struct FakeStatusNotifierWatcher::Shared {
  std::string address;
  bool accept = true;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool owned = false;
  std::vector<std::string> items;

  void notify(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  // Runs `fn` on the watcher's thread.
  void invoke(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer p) {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
};

namespace {

struct PendingCall {
  std::shared_ptr<FakeStatusNotifierWatcher::Shared> shared;
  std::shared_ptr<FakeStatusNotifierWatcher::Answer> answer;
  bool unwrap;  // a property read answers (v): print what the variant holds
};

void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* shared = static_cast<FakeStatusNotifierWatcher::Shared*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (!shared->accept) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
      return;
    }
    // An object path instead of a name stands for the sender's own name.
    std::string name = service && service[0] == '/' ? std::string(sender) : std::string(service ? service : "");
    // Listed before the answer, as a watcher does: whoever hears the item is registered finds it
    // among the registered items.
    shared->notify([&] { shared->items.push_back(name); });
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", name.c_str()), nullptr);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer data) {
  auto* shared = static_cast<FakeStatusNotifierWatcher::Shared*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  std::lock_guard lock(shared->mutex);
  for (const std::string& item : shared->items) g_variant_builder_add(&b, "s", item.c_str());
  return g_variant_builder_end(&b);
}

void on_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  std::string printed, failure;
  if (reply) {
    GVariant* shown = reply;
    if (call->unwrap) g_variant_get(reply, "(v)", &shown);
    gchar* text = g_variant_print(shown, FALSE);
    printed = text;
    g_free(text);
    if (shown != reply) g_variant_unref(shown);
    g_variant_unref(reply);
  } else {
    failure = error ? error->message : "no reply";
  }
  g_clear_error(&error);
  call->shared->notify([&] {
    call->answer->printed = printed;
    call->answer->error = failure;
    call->answer->done = true;
  });
}

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(std::string address, bool accept)
    : shared_(std::make_shared<Shared>()) {
  shared_->address = std::move(address);
  shared_->accept = accept;
  shared_->context = g_main_context_new();
  shared_->loop = g_main_loop_new(shared_->context, FALSE);
  thread_ = std::thread([this] { serve(); });
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  shared_->invoke([loop = shared_->loop] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(shared_->loop);
  g_main_context_unref(shared_->context);
}

void FakeStatusNotifierWatcher::serve() {
  Shared& s = *shared_;
  g_main_context_push_thread_default(s.context);
  GError* error = nullptr;
  s.bus = g_dbus_connection_new_for_address_sync(s.address.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &error);
  g_clear_error(&error);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  guint object = 0, owner = 0;
  if (s.bus && node) {
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    object = g_dbus_connection_register_object(s.bus, kWatcherPath, node->interfaces[0], &vtable, &s, nullptr, nullptr);
    owner = g_bus_own_name_on_connection(
        s.bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* shared = static_cast<Shared*>(data);
          shared->notify([shared] { shared->owned = true; });
        },
        nullptr, &s, nullptr);
  }
  g_main_loop_run(s.loop);
  if (owner) g_bus_unown_name(owner);
  if (object) g_dbus_connection_unregister_object(s.bus, object);
  if (node) g_dbus_node_info_unref(node);
  if (s.bus) {
    g_dbus_connection_close_sync(s.bus, nullptr, nullptr);
    g_object_unref(s.bus);
  }
  // Callbacks still queued for this context hold nothing that outlives it.
  while (g_main_context_iteration(s.context, FALSE)) {
  }
  g_main_context_pop_thread_default(s.context);
}

bool FakeStatusNotifierWatcher::owns_name(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->owned; });
}

std::vector<std::string> FakeStatusNotifierWatcher::registered() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->items;
}

std::optional<std::string> FakeStatusNotifierWatcher::wait_for_item(std::chrono::milliseconds limit,
                                                                    const std::set<std::string>& known) {
  std::unique_lock lock(shared_->mutex);
  std::optional<std::string> found;
  shared_->changed.wait_for(lock, limit, [&] {
    for (auto it = shared_->items.rbegin(); it != shared_->items.rend(); ++it) {
      if (!known.count(*it)) {
        found = *it;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::shared_ptr<FakeStatusNotifierWatcher::Answer> FakeStatusNotifierWatcher::call(const std::string& service,
                                                                                   const std::string& method,
                                                                                   GVariant* args) {
  auto answer = std::make_shared<Answer>();
  GVariant* held = args ? g_variant_ref_sink(args) : nullptr;
  shared_->invoke([shared = shared_, answer, service, method, held] {
    g_dbus_connection_call(shared->bus, service.c_str(), kItemPath, kItemInterface, method.c_str(), held, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_reply,
                           new PendingCall{shared, answer, false});
    if (held) g_variant_unref(held);
  });
  return answer;
}

std::shared_ptr<FakeStatusNotifierWatcher::Answer> FakeStatusNotifierWatcher::property(const std::string& service,
                                                                                       const std::string& name) {
  auto answer = std::make_shared<Answer>();
  shared_->invoke([shared = shared_, answer, service, name] {
    g_dbus_connection_call(shared->bus, service.c_str(), kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemInterface, name.c_str()), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_reply,
                           new PendingCall{shared, answer, true});
  });
  return answer;
}

bool FakeStatusNotifierWatcher::wait(const std::shared_ptr<Answer>& answer, std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return answer->done; });
}

}  // namespace wrenlow_test

namespace wrenlow_test {

FakeStatusNotifierWatcher::Answer FakeStatusNotifierWatcher::peek(const std::shared_ptr<Answer>& answer) const {
  std::lock_guard lock(shared_->mutex);
  return *answer;
}

}  // namespace wrenlow_test
