// The tray icon and its menu: the way back to window "main" once closing has hidden it, the quit
// item, and a status line of the WeChat connection that is read afresh on every click of the icon.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/shell_port.h"

namespace wrenlow::app {

inline constexpr std::string_view kTrayId = "wrenlow-tray";
inline constexpr std::string_view kTrayTooltip = "Wrenlow";
inline constexpr std::string_view kTrayOpenItem = "wrenlow-tray-open";
inline constexpr std::string_view kTrayStatusItem = "wrenlow-tray-weixin-status";
inline constexpr std::string_view kTrayQuitItem = "wrenlow-tray-quit";

// What the tray needs from the rest of the program.
struct TrayServices {
  // The `state` of the answer of `weixin_connect_status` (which never fails).
  std::function<std::string()> weixin_state;
  // Raises QUIT_REQUESTED, then asks the shell to end the app with exit code 0 (which the exit
  // policy may refuse).
  std::function<void(AppHandle&)> request_quit;
};

// The status line's text for a connection state; unknown states read as not connected.
std::string_view weixin_status_label(std::string_view state);

// The icon with its three items, as it is built.
TrayIcon tray_icon_definition(const ApplicationContext& context, TrayServices services);

// Second set-up step: puts the icon in the notification area.
Status<> build_tray_menu(AppHandle& app, const ApplicationContext& context, TrayServices services);

// Shows, unminimizes and focuses window "main"; every failure is ignored.
void show_main_window(AppHandle& app);

void handle_tray_menu_event(AppHandle& app, std::string_view item_id, const TrayServices& services);
void handle_tray_icon_event(AppHandle& app, const TrayEvent& event, const TrayServices& services);

}  // namespace wrenlow::app
