#include "shell/gtk_tray.h"

namespace wrenlow::shell {
namespace {

// GtkStatusIcon is deprecated in GTK 3; it stays as the tray of desktops with an XEmbed tray only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct ItemData {
  GtkTray::OnMenu* on_menu;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  (*d->on_menu)(d->id);
}

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

gboolean on_button_signal(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  static_cast<GtkTray*>(self)->on_button(*event);
  return TRUE;
}

std::optional<app::MouseButton> button_of(guint button) {
  switch (button) {
    case 1:
      return app::MouseButton::Left;
    case 2:
      return app::MouseButton::Middle;
    case 3:
      return app::MouseButton::Right;
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(const app::TrayIcon& icon, OnMenu on_menu, OnEvent on_event) {
  std::unique_ptr<GtkTray> tray(new GtkTray());
  tray->on_menu_ = std::move(on_menu);
  tray->on_event_ = std::move(on_event);
  tray->menu_on_left_click_ = icon.menu_on_left_click;

  tray->menu_ = gtk_menu_new();
  if (!tray->menu_) return err("tray menu creation failed");
  g_object_ref_sink(tray->menu_);
  for (const app::TrayMenuItem& item : icon.items) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
    if (!w) return err("tray menu item creation failed: " + item.id);
    gtk_widget_set_sensitive(w, item.enabled);
    g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), new ItemData{&tray->on_menu_, item.id},
                          free_item_data, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), w);
    gtk_widget_show(w);
    tray->items_.emplace(item.id, w);
  }

  const bool has_picture =
      !icon.icon_rgba.empty() && icon.icon_rgba.size() == std::size_t(icon.icon_width) * icon.icon_height * 4;

  // The item on the session bus; without a bus the status icon is all there is.
  GtkTray* self = tray.get();
  StatusNotifierLook look{icon.id, icon.tooltip, has_picture ? icon.icon_width : 0, has_picture ? icon.icon_height : 0,
                          has_picture ? icon.icon_rgba : std::vector<std::uint8_t>{}};
  Result<std::unique_ptr<StatusNotifierItem>> notifier = StatusNotifierItem::create(
      std::move(look), [self](StatusNotifierItem::Call call, int x, int y) { self->on_host_call(call, x, y); },
      [self](bool hosted) { self->on_hosted(hosted); });
  if (notifier.ok()) tray->notifier_ = std::move(notifier).value();

  if (has_picture) {
    GBytes* bytes = g_bytes_new(icon.icon_rgba.data(), icon.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.icon_width),
                                                  int(icon.icon_height), int(icon.icon_width * 4));
    g_bytes_unref(bytes);
    tray->icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
  } else {
    tray->icon_ = gtk_status_icon_new();
  }
  if (!tray->icon_) return err("tray icon creation failed");
  gtk_status_icon_set_name(tray->icon_, icon.id.c_str());
  gtk_status_icon_set_title(tray->icon_, icon.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(tray->icon_, icon.tooltip.c_str());
  g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(on_button_signal), tray.get());
  g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(on_button_signal), tray.get());
  // Where a watcher is there already, the status icon never shows (an XEmbed proxy of the host
  // would draw the icon twice); it shows whenever the item is not hosted.
  const bool watcher = tray->notifier_ && tray->notifier_->watcher_present();
  gtk_status_icon_set_visible(tray->icon_, watcher ? FALSE : TRUE);
  return tray;
}

GtkTray::~GtkTray() {
  notifier_.reset();
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

bool GtkTray::hosted() const { return notifier_ && notifier_->hosted(); }

std::string GtkTray::bus_name() const { return notifier_ ? notifier_->bus_name() : std::string(); }

GtkWidget* GtkTray::item(std::string_view id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

Status<> GtkTray::set_item_text(std::string_view item_id, std::string_view text) {
  GtkWidget* w = item(item_id);
  if (!w) return err("no tray menu item " + std::string(item_id));
  gtk_menu_item_set_label(GTK_MENU_ITEM(w), std::string(text).c_str());
  return {};
}

void GtkTray::on_hosted(bool hosted) {
  if (icon_) gtk_status_icon_set_visible(icon_, hosted ? FALSE : TRUE);
}

void GtkTray::click(app::MouseButton button) {
  if (!on_event_) return;
  app::TrayEvent e;
  e.kind = app::TrayEvent::Kind::Click;
  e.button = button;
  e.state = app::ButtonState::Pressed;
  on_event_(e);
  e.state = app::ButtonState::Released;
  on_event_(e);
}

void GtkTray::on_host_call(StatusNotifierItem::Call call, int x, int y) {
  // The host reports a whole click: it reaches the program as its press and its release.
  switch (call) {
    case StatusNotifierItem::Call::Activate:
      click(app::MouseButton::Left);
      if (!menu_on_left_click_) return;
      break;
    case StatusNotifierItem::Call::SecondaryActivate:
      click(app::MouseButton::Middle);
      return;
    case StatusNotifierItem::Call::ContextMenu:
      click(app::MouseButton::Right);
      break;
  }
  // The host's click never reached this process, so a click of the pointer at the place the host
  // names stands in for it: the menu opens there and takes the pointer's seat, as it would for a
  // click of its own.
  GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  if (seat) gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

void GtkTray::on_button(const GdkEventButton& event) {
  const std::optional<app::MouseButton> button = button_of(event.button);
  if (!button) return;
  app::TrayEvent e;
  e.button = *button;
  switch (event.type) {
    case GDK_BUTTON_PRESS:
      e.kind = app::TrayEvent::Kind::Click;
      e.state = app::ButtonState::Pressed;
      break;
    case GDK_BUTTON_RELEASE:
      e.kind = app::TrayEvent::Kind::Click;
      e.state = app::ButtonState::Released;
      break;
    case GDK_2BUTTON_PRESS:
      e.kind = app::TrayEvent::Kind::DoubleClick;
      break;
    default:
      return;
  }
  if (on_event_) on_event_(e);

  const bool opens_menu =
      event.type == GDK_BUTTON_RELEASE &&
      (*button == app::MouseButton::Right || (menu_on_left_click_ && *button == app::MouseButton::Left));
  if (opens_menu) {
    // A synthetic event has no window to anchor to; the pointer's position serves then.
    const GdkEvent* trigger = event.window ? reinterpret_cast<const GdkEvent*>(&event) : nullptr;
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
  }
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace wrenlow::shell
