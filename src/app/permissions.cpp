#include "app/permissions.h"

#include <algorithm>
#include <array>
#include <string>

namespace wrenlow::app {
namespace {

constexpr std::string_view kMain = "main";

#define WL_ALLOW(key) \
  ResolvedPermission { key, kMain, true }

// The default sets of the core plugins (app, event, image, menu, path, resources, tray, webview,
// window), of the process and updater plugins, and the two single window permissions
// set_theme and start_dragging. Sorted by key for lookup.
constexpr std::array kAllowed = {
    WL_ALLOW("plugin:app|bundle_type"),
    WL_ALLOW("plugin:app|identifier"),
    WL_ALLOW("plugin:app|name"),
    WL_ALLOW("plugin:app|register_listener"),
    WL_ALLOW("plugin:app|remove_listener"),
    WL_ALLOW("plugin:app|shell_version"),
    WL_ALLOW("plugin:app|supports_multiple_windows"),
    WL_ALLOW("plugin:app|version"),
    WL_ALLOW("plugin:event|emit"),
    WL_ALLOW("plugin:event|emit_to"),
    WL_ALLOW("plugin:event|listen"),
    WL_ALLOW("plugin:event|unlisten"),
    WL_ALLOW("plugin:image|from_bytes"),
    WL_ALLOW("plugin:image|from_path"),
    WL_ALLOW("plugin:image|new"),
    WL_ALLOW("plugin:image|rgba"),
    WL_ALLOW("plugin:image|size"),
    WL_ALLOW("plugin:menu|append"),
    WL_ALLOW("plugin:menu|create_default"),
    WL_ALLOW("plugin:menu|get"),
    WL_ALLOW("plugin:menu|insert"),
    WL_ALLOW("plugin:menu|is_checked"),
    WL_ALLOW("plugin:menu|is_enabled"),
    WL_ALLOW("plugin:menu|items"),
    WL_ALLOW("plugin:menu|new"),
    WL_ALLOW("plugin:menu|popup"),
    WL_ALLOW("plugin:menu|prepend"),
    WL_ALLOW("plugin:menu|remove"),
    WL_ALLOW("plugin:menu|remove_at"),
    WL_ALLOW("plugin:menu|set_accelerator"),
    WL_ALLOW("plugin:menu|set_as_app_menu"),
    WL_ALLOW("plugin:menu|set_as_help_menu_for_nsapp"),
    WL_ALLOW("plugin:menu|set_as_window_menu"),
    WL_ALLOW("plugin:menu|set_as_windows_menu_for_nsapp"),
    WL_ALLOW("plugin:menu|set_checked"),
    WL_ALLOW("plugin:menu|set_enabled"),
    WL_ALLOW("plugin:menu|set_icon"),
    WL_ALLOW("plugin:menu|set_text"),
    WL_ALLOW("plugin:menu|text"),
    WL_ALLOW("plugin:path|basename"),
    WL_ALLOW("plugin:path|dirname"),
    WL_ALLOW("plugin:path|extname"),
    WL_ALLOW("plugin:path|is_absolute"),
    WL_ALLOW("plugin:path|join"),
    WL_ALLOW("plugin:path|normalize"),
    WL_ALLOW("plugin:path|resolve"),
    WL_ALLOW("plugin:path|resolve_directory"),
    WL_ALLOW("plugin:process|exit"),
    WL_ALLOW("plugin:process|restart"),
    WL_ALLOW("plugin:resources|close"),
    WL_ALLOW("plugin:tray|get_by_id"),
    WL_ALLOW("plugin:tray|new"),
    WL_ALLOW("plugin:tray|remove_by_id"),
    WL_ALLOW("plugin:tray|set_icon"),
    WL_ALLOW("plugin:tray|set_icon_as_template"),
    WL_ALLOW("plugin:tray|set_icon_with_as_template"),
    WL_ALLOW("plugin:tray|set_menu"),
    WL_ALLOW("plugin:tray|set_show_menu_on_left_click"),
    WL_ALLOW("plugin:tray|set_temp_dir_path"),
    WL_ALLOW("plugin:tray|set_title"),
    WL_ALLOW("plugin:tray|set_tooltip"),
    WL_ALLOW("plugin:tray|set_visible"),
    WL_ALLOW("plugin:updater|check"),
    WL_ALLOW("plugin:updater|download"),
    WL_ALLOW("plugin:updater|download_and_install"),
    WL_ALLOW("plugin:updater|install"),
    WL_ALLOW("plugin:webview|get_all_webviews"),
    WL_ALLOW("plugin:webview|internal_toggle_devtools"),
    WL_ALLOW("plugin:webview|webview_position"),
    WL_ALLOW("plugin:webview|webview_size"),
    WL_ALLOW("plugin:window|activity_name"),
    WL_ALLOW("plugin:window|available_monitors"),
    WL_ALLOW("plugin:window|current_monitor"),
    WL_ALLOW("plugin:window|cursor_position"),
    WL_ALLOW("plugin:window|get_all_windows"),
    WL_ALLOW("plugin:window|inner_position"),
    WL_ALLOW("plugin:window|inner_size"),
    WL_ALLOW("plugin:window|internal_toggle_maximize"),
    WL_ALLOW("plugin:window|is_always_on_top"),
    WL_ALLOW("plugin:window|is_closable"),
    WL_ALLOW("plugin:window|is_decorated"),
    WL_ALLOW("plugin:window|is_enabled"),
    WL_ALLOW("plugin:window|is_focused"),
    WL_ALLOW("plugin:window|is_fullscreen"),
    WL_ALLOW("plugin:window|is_maximizable"),
    WL_ALLOW("plugin:window|is_maximized"),
    WL_ALLOW("plugin:window|is_minimizable"),
    WL_ALLOW("plugin:window|is_minimized"),
    WL_ALLOW("plugin:window|is_resizable"),
    WL_ALLOW("plugin:window|is_visible"),
    WL_ALLOW("plugin:window|monitor_from_point"),
    WL_ALLOW("plugin:window|outer_position"),
    WL_ALLOW("plugin:window|outer_size"),
    WL_ALLOW("plugin:window|primary_monitor"),
    WL_ALLOW("plugin:window|scale_factor"),
    WL_ALLOW("plugin:window|scene_identifier"),
    WL_ALLOW("plugin:window|set_theme"),
    WL_ALLOW("plugin:window|start_dragging"),
    WL_ALLOW("plugin:window|theme"),
    WL_ALLOW("plugin:window|title"),
};

#undef WL_ALLOW

constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < kAllowed.size(); ++i)
    if (!(kAllowed[i - 1].command < kAllowed[i].command)) return false;
  return true;
}
static_assert(sorted_and_unique(), "the allowed commands must be sorted and unique");

bool label_matches(std::string_view pattern, std::string_view label) {
  // The grant's only pattern is a plain label; a pattern without wildcards matches itself only.
  return pattern == label;
}

std::string refusal(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

}  // namespace

std::span<const ResolvedPermission> allowed_plugin_commands() { return kAllowed; }

bool is_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  return name.substr(0, kPrefix.size()) == kPrefix && name.find('|', kPrefix.size()) != std::string_view::npos;
}

Status<> admit_call(std::string_view name, std::string_view window_label, bool local_page) {
  if (!is_plugin_command(name) && local_page) return {};
  const auto it = std::lower_bound(kAllowed.begin(), kAllowed.end(), name,
                                   [](const ResolvedPermission& p, std::string_view n) { return p.command < n; });
  if (it == kAllowed.end() || it->command != name) return err(refusal(name));
  if (!label_matches(it->window_pattern, window_label)) return err(refusal(name));
  if (it->local_only && !local_page) return err(refusal(name));
  return {};
}

}  // namespace wrenlow::app
