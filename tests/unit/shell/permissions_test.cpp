#include "app/permissions.h"

#include <gtest/gtest.h>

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

}  // namespace
