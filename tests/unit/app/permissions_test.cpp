#include "app/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using wrenlow::app::admit_call;

TEST(Permissions, AdmitsByTableForWindowMainAndTheLocalPage) {
  const struct {
    const char* name;
    const char* window;
    bool local;
    bool admitted;
  } cases[] = {
      // the ten the page sends
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:app|version", "main", true, true},
      {"plugin:updater|check", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:resources|close", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:window|set_theme", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      // admitted although never sent
      {"plugin:process|exit", "main", true, true},
      {"plugin:updater|download", "main", true, true},
      {"plugin:updater|install", "main", true, true},
      {"plugin:window|is_visible", "main", true, true},
      // outside the grant
      {"plugin:window|close", "main", true, false},
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|create", "main", true, false},
      {"plugin:app|app_hide", "main", true, false},
      {"plugin:webview|create_webview_window", "main", true, false},
      {"plugin:nosuch|thing", "main", true, false},
      {"plugin:window|Set_Theme", "main", true, false},
      {"plugin:window|set_theme ", "main", true, false},
      // the right command from the wrong place
      {"plugin:window|set_theme", "other", true, false},
      {"plugin:window|set_theme", "Main", true, false},
      {"plugin:window|set_theme", "main", false, false},
      {"plugin:event|listen", "main", false, false},
      // the program's own commands: no table entry needed locally, nothing for anyone else
      {"detect_codex_installation", "main", true, true},
      {"detect_codex_installation", "main", false, false},
      {"no_such_command", "main", true, true},  // the dispatcher answers "not found" for it
      {"plugin:window", "main", true, true},    // no "|": not a plugin name
  };
  for (const auto& c : cases) {
    auto r = admit_call(c.name, c.window, c.local);
    EXPECT_EQ(r.ok(), c.admitted) << c.name << " from " << c.window << (c.local ? " local" : " remote");
    if (!r.ok()) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

TEST(Permissions, EveryGrantIsLocalToWindowMain) {
  for (const auto& p : wrenlow::app::allowed_plugin_commands()) {
    EXPECT_EQ(p.window_pattern, "main") << p.command;
    EXPECT_TRUE(p.local_only) << p.command;
    EXPECT_TRUE(wrenlow::app::is_plugin_command(p.command)) << p.command;
  }
}

// The grant, whole: the default sets of the nine core plugins, of the process and the updater
// plugins, and the two single window permissions, plugin by plugin.
TEST(Permissions, TheAllowedCommandsAreExactlyTheGrant) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> grant = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title",
                  "set_theme",          "start_dragging"}},
  };
  std::vector<std::string> expected;
  for (const auto& [plugin, commands] : grant)
    for (const std::string& command : commands) expected.push_back("plugin:" + plugin + "|" + command);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 100u);
  ASSERT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end());

  std::vector<std::string> allowed;
  for (const auto& p : wrenlow::app::allowed_plugin_commands()) allowed.emplace_back(p.command);
  std::sort(allowed.begin(), allowed.end());
  EXPECT_EQ(allowed, expected);
  for (const std::string& name : expected) {
    EXPECT_TRUE(admit_call(name, "main", true).ok()) << name;
    EXPECT_FALSE(admit_call(name, "main", false).ok()) << name;
  }
}

}  // namespace
