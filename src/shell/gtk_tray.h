// The tray on GtkStatusIcon: it reports every press, release and double click of each button,
// which the program's tray rules need (AppIndicator reports only menu choices). The menu opens on
// the release of the right button only. Where the desktop has no tray host the icon is simply
// not shown; the program goes on, and a second start still brings the window back.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/shell_port.h"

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

  // The button handling of the icon, reachable for tests that feed synthetic events.
  void on_button(const GdkEventButton& event);

  GtkStatusIcon* status_icon() const { return icon_; }
  GtkWidget* menu() const { return menu_; }
  GtkWidget* item(std::string_view id) const;

 private:
  GtkTray() = default;

  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  bool menu_on_left_click_ = false;
  OnMenu on_menu_;
  OnEvent on_event_;
};

}  // namespace wrenlow::shell
