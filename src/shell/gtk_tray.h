// The tray: a StatusNotifierItem on the session bus, which the common desktops' tray hosts show,
// and a GtkStatusIcon only while no StatusNotifierWatcher takes the item (a desktop whose tray is
// an XEmbed tray only). Both feed the program the same tray events: the host's Activate is a left
// click, its ContextMenu a right click that then opens the menu, its SecondaryActivate a middle
// click; the status icon reports each press, release and double click, and opens the menu on the
// release of the right button only. Where the desktop has no tray at all the icon is simply not
// shown; the program goes on, and a second start still brings the window back.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/shell_port.h"
#include "shell/status_notifier_item.h"

namespace wrenlow::shell {

class GtkTray {
 public:
  using OnMenu = std::function<void(std::string_view item_id)>;
  using OnEvent = std::function<void(const app::TrayEvent&)>;

  static Result<std::unique_ptr<GtkTray>> create(const app::TrayIcon& icon, OnMenu on_menu, OnEvent on_event);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  Status<> set_item_text(std::string_view item_id, std::string_view text);

  // The button handling of the status icon, reachable for tests that feed synthetic events.
  void on_button(const GdkEventButton& event);

  // True while a StatusNotifierWatcher hosts the item (the status icon is then hidden).
  bool hosted() const;
  // The bus name of the item; empty without a session bus.
  std::string bus_name() const;
  GtkStatusIcon* status_icon() const { return icon_; }
  GtkWidget* menu() const { return menu_; }
  GtkWidget* item(std::string_view id) const;

 private:
  GtkTray() = default;
  void on_host_call(StatusNotifierItem::Call call, int x, int y);
  void on_hosted(bool hosted);
  void click(app::MouseButton button);

  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  bool menu_on_left_click_ = false;
  OnMenu on_menu_;
  OnEvent on_event_;
  std::unique_ptr<StatusNotifierItem> notifier_;
};

}  // namespace wrenlow::shell
