// The tray's GTK side under the test display: synthetic button events of the status icon become
// the program's tray events, the menu opens on the right button's release only, and the menu's
// items carry the program's ids, labels and enabled flags.
#include "shell/gtk_tray.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/tray.h"

// Fontconfig keeps its font caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace wrenlow;
using app::ButtonState;
using app::MouseButton;
using app::TrayEvent;

struct Recorded {
  std::vector<std::string> events;
  std::vector<std::string> menu;
};

std::string describe(const TrayEvent& e) {
  const char* b = e.button == MouseButton::left ? "left" : e.button == MouseButton::right ? "right" : "middle";
  if (e.kind == TrayEvent::Kind::double_click) return std::string("double ") + b;
  return std::string(e.state == ButtonState::pressed ? "press " : "release ") + b;
}

// Events anchored to a shown window with the display's pointer, as real clicks would be, so that
// GTK can pop the menu up at them.
GdkWindow* anchor_window() {
  static GtkWidget* w = [] {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 50, 50);
    gtk_widget_show(win);
    return win;
  }();
  return gtk_widget_get_window(w);
}

GdkEventButton button(GdkEventType type, guint which) {
  GdkEventButton e{};
  e.type = type;
  e.button = which;
  e.time = GDK_CURRENT_TIME;
  e.window = anchor_window();
  e.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  e.x_root = e.y_root = 10;
  return e;
}

void drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class GtkTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No accessibility bridge: its bus services would outlive the test.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
    auto ctx = app::generated_app_context(app::EmbeddedAssetTable());
    ASSERT_TRUE(ctx.ok());
    app::TrayIcon icon = app::tray_icon_definition(*ctx, {});
    auto tray = shell::GtkTray::create(
        icon, [this](std::string_view id) { rec.menu.emplace_back(id); },
        [this](const TrayEvent& e) { rec.events.push_back(describe(e)); });
    ASSERT_TRUE(tray.ok()) << tray.error();
    tray_ = std::move(tray).value();
  }
  void TearDown() override {
    if (tray_) gtk_menu_popdown(GTK_MENU(tray_->menu()));
    tray_.reset();
    drain();
  }
  Recorded rec;
  std::unique_ptr<shell::GtkTray> tray_;
};

TEST_F(GtkTrayTest, ButtonEventsBecomeTrayEventsAndOnlyARightReleaseOpensTheMenu) {
  const struct {
    const char* name;
    std::vector<GdkEventButton> feed;
    std::vector<std::string> expected;
    bool menu_open;
  } cases[] = {
      {"left click", {button(GDK_BUTTON_PRESS, 1), button(GDK_BUTTON_RELEASE, 1)}, {"press left", "release left"}, false},
      {"left double click",
       {button(GDK_BUTTON_PRESS, 1), button(GDK_BUTTON_RELEASE, 1), button(GDK_BUTTON_PRESS, 1),
        button(GDK_2BUTTON_PRESS, 1), button(GDK_BUTTON_RELEASE, 1)},
       {"press left", "release left", "press left", "double left", "release left"},
       false},
      {"middle click", {button(GDK_BUTTON_PRESS, 2), button(GDK_BUTTON_RELEASE, 2)}, {"press middle", "release middle"},
       false},
      {"right press only", {button(GDK_BUTTON_PRESS, 3)}, {"press right"}, false},
      {"right click", {button(GDK_BUTTON_PRESS, 3), button(GDK_BUTTON_RELEASE, 3)}, {"press right", "release right"},
       true},
      {"extra button", {button(GDK_BUTTON_PRESS, 8), button(GDK_BUTTON_RELEASE, 8)}, {}, false},
  };
  for (const auto& c : cases) {
    rec.events.clear();
    gtk_menu_popdown(GTK_MENU(tray_->menu()));
    drain();
    for (GdkEventButton e : c.feed) {
      gboolean handled = FALSE;
      g_signal_emit_by_name(tray_->status_icon(),
                            e.type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event", &e, &handled);
      EXPECT_TRUE(handled) << c.name;
    }
    drain();
    EXPECT_EQ(rec.events, c.expected) << c.name;
    EXPECT_EQ(static_cast<bool>(gtk_widget_get_visible(tray_->menu())), c.menu_open) << c.name;
  }
}

TEST_F(GtkTrayTest, MenuItemsCarryTheProgramsIdsLabelsAndFlags) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray_->menu()));
  std::vector<std::string> labels;
  for (GList* l = children; l; l = l->next) labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
  g_list_free(children);
  EXPECT_EQ(labels, (std::vector<std::string>{"打开 Wrenlow", "微信连接：未连接", "退出 Wrenlow"}));

  EXPECT_FALSE(gtk_widget_get_sensitive(tray_->item(app::kTrayStatusItem)));
  EXPECT_TRUE(gtk_widget_get_sensitive(tray_->item(app::kTrayOpenItem)));

  gtk_menu_item_activate(GTK_MENU_ITEM(tray_->item(app::kTrayQuitItem)));
  gtk_menu_item_activate(GTK_MENU_ITEM(tray_->item(app::kTrayOpenItem)));
  EXPECT_EQ(rec.menu, (std::vector<std::string>{"wrenlow-tray-quit", "wrenlow-tray-open"}));

  ASSERT_TRUE(tray_->set_item_text(app::kTrayStatusItem, "微信连接：已连接").ok());
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(tray_->item(app::kTrayStatusItem))), "微信连接：已连接");
  EXPECT_FALSE(tray_->set_item_text("no-such-item", "x").ok());

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tooltip = gtk_status_icon_get_tooltip_text(tray_->status_icon());
  EXPECT_STREQ(tooltip, "Wrenlow");
  g_free(tooltip);
  GdkPixbuf* pixbuf = gtk_status_icon_get_pixbuf(tray_->status_icon());
  G_GNUC_END_IGNORE_DEPRECATIONS
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 16);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
}

}  // namespace
