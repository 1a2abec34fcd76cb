#include "shell/status_notifier_item.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace wrenlow::shell {
namespace {

// No "Menu" property: the host then asks the item for its menu through ContextMenu.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

constexpr int kWatcherQueryMs = 1000;

// The icon as the protocol carries it: width, height, then ARGB32 pixels in network byte order.
GVariant* pixmaps(const StatusNotifierLook& look) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  const std::size_t pixels = std::size_t(look.icon_width) * look.icon_height;
  if (pixels > 0 && look.icon_rgba.size() == pixels * 4) {
    std::vector<std::uint8_t> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* p = &look.icon_rgba[i * 4];
      argb[i * 4 + 0] = p[3];
      argb[i * 4 + 1] = p[0];
      argb[i * 4 + 2] = p[1];
      argb[i * 4 + 3] = p[2];
    }
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", gint32(look.icon_width), gint32(look.icon_height), data);
  }
  return g_variant_builder_end(&b);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(StatusNotifierLook look, OnCall on_call,
                                                                       OnHosted on_hosted) {
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->look_ = std::move(look);
  item->on_call_ = std::move(on_call);
  item->on_hosted_ = std::move(on_hosted);

  GError* error = nullptr;
  item->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!item->bus_) {
    std::string why = error ? error->message : "no session bus";
    g_clear_error(&error);
    return err("the tray has no session bus: " + why);
  }
  item->node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!item->node_) {
    std::string why = error ? error->message : "bad interface";
    g_clear_error(&error);
    return err("the tray's bus interface: " + why);
  }
  static const GDBusInterfaceVTable vtable = {
      &StatusNotifierItem::method_call, &StatusNotifierItem::get_property, nullptr, {}};
  item->object_id_ = g_dbus_connection_register_object(item->bus_, kStatusNotifierItemPath, item->node_->interfaces[0],
                                                       &vtable, item.get(), nullptr, &error);
  if (item->object_id_ == 0) {
    std::string why = error ? error->message : "cannot export";
    g_clear_error(&error);
    return err("the tray's bus object: " + why);
  }
  item->cancel_ = g_cancellable_new();
  item->watch_id_ = g_bus_watch_name_on_connection(item->bus_, kStatusNotifierWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &StatusNotifierItem::watcher_appeared,
                                                   &StatusNotifierItem::watcher_vanished, item.get(), nullptr);
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (node_) g_dbus_node_info_unref(node_);
  if (bus_) g_object_unref(bus_);
}

std::string StatusNotifierItem::bus_name() const {
  const char* name = bus_ ? g_dbus_connection_get_unique_name(bus_) : nullptr;
  return name ? name : "";
}

bool StatusNotifierItem::watcher_present() const {
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kStatusNotifierWatcher), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kWatcherQueryMs, nullptr, nullptr);
  if (!reply) return false;
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  return present;
}

void StatusNotifierItem::watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<StatusNotifierItem*>(self)->on_watcher(true);
}

void StatusNotifierItem::watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<StatusNotifierItem*>(self)->on_watcher(false);
}

void StatusNotifierItem::on_watcher(bool present) {
  if (!present) {
    set_hosted(false);
    return;
  }
  // A watcher that comes (again) gets the item; it answers once it has taken it.
  g_dbus_connection_call(bus_, kStatusNotifierWatcher, kStatusNotifierWatcherPath, kStatusNotifierWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name().c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &StatusNotifierItem::registered, this);
}

void StatusNotifierItem::registered(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (reply) g_variant_unref(reply);
  // Cancelled: the item is gone, and `self` with it.
  if (cancelled) return;
  static_cast<StatusNotifierItem*>(self)->set_hosted(reply != nullptr);
}

// Reported every time, also when nothing changed: a watcher that refused the item leaves it where
// it was before the watcher came, which the tray must hear too.
void StatusNotifierItem::set_hosted(bool hosted) {
  hosted_ = hosted;
  if (on_hosted_) on_hosted_(hosted);
}

void StatusNotifierItem::method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  std::optional<Call> call;
  if (std::strcmp(method, "Activate") == 0)
    call = Call::Activate;
  else if (std::strcmp(method, "ContextMenu") == 0)
    call = Call::ContextMenu;
  else if (std::strcmp(method, "SecondaryActivate") == 0)
    call = Call::SecondaryActivate;
  // Answered first: the host must not wait while a menu is up.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!call) return;  // Scroll: nothing to do
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  if (item->on_call_) item->on_call_(*call, x, y);
}

GVariant* StatusNotifierItem::get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* property, GError** error, gpointer self) {
  const StatusNotifierLook& look = static_cast<StatusNotifierItem*>(self)->look_;
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(look.id.c_str());
  if (name == "Title") return g_variant_new_string(look.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(look);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), look.title.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace wrenlow::shell
