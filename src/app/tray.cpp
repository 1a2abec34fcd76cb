#include "app/tray.h"

namespace wrenlow::app {

std::string_view weixin_status_label(std::string_view state) {
  if (state == "running") return "微信连接：已连接";
  if (state == "starting") return "微信连接：正在启动";
  if (state == "retrying") return "微信连接：正在重试";
  if (state == "stopping") return "微信连接：正在停止";
  return "微信连接：未连接";
}

TrayIcon tray_icon_definition(const ApplicationContext& context, TrayServices services) {
  TrayIcon icon;
  icon.id = std::string(kTrayId);
  icon.tooltip = std::string(kTrayTooltip);
  icon.items = {
      TrayMenuItem{std::string(kTrayOpenItem), "打开 Wrenlow", true},
      TrayMenuItem{std::string(kTrayStatusItem), "微信连接：未连接", false},
      TrayMenuItem{std::string(kTrayQuitItem), "退出 Wrenlow", true},
  };
  icon.menu_on_left_click = false;
  if (context.default_window_icon) {
    const WindowIcon& image = *context.default_window_icon;
    icon.icon_width = image.width;
    icon.icon_height = image.height;
    icon.icon_rgba.assign(image.rgba.begin(), image.rgba.end());
  }
  icon.on_menu_event = [services](AppHandle& app, std::string_view id) { handle_tray_menu_event(app, id, services); };
  icon.on_tray_event = [services](AppHandle& app, const TrayEvent& e) { handle_tray_icon_event(app, e, services); };
  return icon;
}

Status<> build_tray_menu(AppHandle& app, const ApplicationContext& context, TrayServices services) {
  return app.create_tray(tray_icon_definition(context, std::move(services)));
}

void show_main_window(AppHandle& app) {
  if (!app.has_window(kMainWindow)) return;
  (void)app.show(kMainWindow);
  (void)app.unminimize(kMainWindow);
  (void)app.set_focus(kMainWindow);
}

void handle_tray_menu_event(AppHandle& app, std::string_view item_id, const TrayServices& services) {
  if (item_id == kTrayOpenItem) {
    show_main_window(app);
  } else if (item_id == kTrayQuitItem) {
    if (services.request_quit) services.request_quit(app);
  }
}

void handle_tray_icon_event(AppHandle& app, const TrayEvent& event, const TrayServices& services) {
  switch (event.kind) {
    case TrayEvent::Kind::Click:
      if (services.weixin_state)
        (void)app.set_tray_item_text(kTrayStatusItem, weixin_status_label(services.weixin_state()));
      if (event.button == MouseButton::Left && event.state == ButtonState::Released) show_main_window(app);
      return;
    case TrayEvent::Kind::DoubleClick:
      if (event.button == MouseButton::Left) show_main_window(app);
      return;
    case TrayEvent::Kind::PointerEntered:
    case TrayEvent::Kind::PointerMoved:
    case TrayEvent::Kind::PointerLeft:
      return;
  }
}

}  // namespace wrenlow::app
