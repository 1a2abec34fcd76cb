// The tray's GTK side under the test display, on a private session bus of its own. With a tray
// host there (a fake StatusNotifierWatcher) the tray is a StatusNotifierItem: the host's calls
// become the program's tray events and the menu, and the status icon stays hidden. Without one the
// status icon serves: synthetic button events become the program's tray events and the menu opens
// on the right button's release only. Either way the menu's items carry the program's ids, labels
// and enabled flags.
#include "shell/gtk_tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/tray.h"
#include "fake_status_notifier_watcher.h"

// Fontconfig keeps its font caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace wrenlow;
using namespace std::chrono_literals;
using app::ButtonState;
using app::MouseButton;
using app::TrayEvent;
using wrenlow_test::FakeStatusNotifierWatcher;

// A session bus of this program's own, up before anything asks for the session bus, so that no
// other test's tray host is seen and none of ours is seen elsewhere.
class PrivateSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    // Bringing the bus up clears the display's variable too; the tests need the display.
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (display) ::setenv("DISPLAY", kept.c_str(), 1);
  }
  void TearDown() override {
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }
  static std::string address() { return g_test_dbus_get_bus_address(bus_); }

 private:
  static inline GTestDBus* bus_ = nullptr;
};
[[maybe_unused]] ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Runs the main loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!gtk_main_iteration_do(FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Recorded {
  std::vector<std::string> events;
  std::vector<std::string> menu;
};

std::string describe(const TrayEvent& e) {
  const char* b = e.button == MouseButton::Left ? "left" : e.button == MouseButton::Right ? "right" : "middle";
  if (e.kind == TrayEvent::Kind::DoubleClick) return std::string("double ") + b;
  return std::string(e.state == ButtonState::Pressed ? "press " : "release ") + b;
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
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
      if (std::getenv("CI")) FAIL() << "needs a display";
      GTEST_SKIP() << "needs a display";
    }
  }
  // The program's tray, as the program defines it.
  void make_tray() {
    auto ctx = app::generated_app_context(app::EmbeddedAssetTable());
    ASSERT_TRUE(ctx.ok());
    app::TrayIcon icon = app::tray_icon_definition(*ctx, {});
    auto tray = shell::GtkTray::create(
        icon, [this](std::string_view id) { rec.menu.emplace_back(id); },
        [this](const TrayEvent& e) { rec.events.push_back(describe(e)); });
    ASSERT_TRUE(tray.ok()) << tray.error();
    tray_ = std::move(tray).value();
  }
  // A tray host on the bus, before the tray is made.
  void start_host(bool accept = true) {
    host_ = std::make_unique<FakeStatusNotifierWatcher>(PrivateSessionBus::address(), accept);
    ASSERT_TRUE(host_->owns_name(10s));
  }
  bool status_icon_visible() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gtk_status_icon_get_visible(tray_->status_icon());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  FakeStatusNotifierWatcher::Answer finish(const std::shared_ptr<FakeStatusNotifierWatcher::Answer>& pending) {
    EXPECT_TRUE(spin_until([&] { return host_->peek(pending).done; }));
    return host_->peek(pending);
  }
  void TearDown() override {
    if (tray_) gtk_menu_popdown(GTK_MENU(tray_->menu()));
    tray_.reset();
    host_.reset();
    drain();
  }
  Recorded rec;
  std::unique_ptr<FakeStatusNotifierWatcher> host_;
  std::unique_ptr<shell::GtkTray> tray_;
};

TEST_F(GtkTrayTest, WithoutATrayHostTheStatusIconServes) {
  make_tray();
  EXPECT_FALSE(tray_->hosted());
  EXPECT_TRUE(status_icon_visible());
}

TEST_F(GtkTrayTest, ButtonEventsBecomeTrayEventsAndOnlyARightReleaseOpensTheMenu) {
  make_tray();
  const struct {
    const char* name;
    std::vector<GdkEventButton> feed;
    std::vector<std::string> expected;
    bool menu_open;
  } cases[] = {
      {"left click",
       {button(GDK_BUTTON_PRESS, 1), button(GDK_BUTTON_RELEASE, 1)},
       {"press left", "release left"},
       false},
      {"left double click",
       {button(GDK_BUTTON_PRESS, 1), button(GDK_BUTTON_RELEASE, 1), button(GDK_BUTTON_PRESS, 1),
        button(GDK_2BUTTON_PRESS, 1), button(GDK_BUTTON_RELEASE, 1)},
       {"press left", "release left", "press left", "double left", "release left"},
       false},
      {"middle click",
       {button(GDK_BUTTON_PRESS, 2), button(GDK_BUTTON_RELEASE, 2)},
       {"press middle", "release middle"},
       false},
      {"right press only", {button(GDK_BUTTON_PRESS, 3)}, {"press right"}, false},
      {"right click",
       {button(GDK_BUTTON_PRESS, 3), button(GDK_BUTTON_RELEASE, 3)},
       {"press right", "release right"},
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
  make_tray();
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

// The item registers under its own bus name, the status icon stays hidden, and the host reads the
// program's id, title, tooltip and picture (16 x 16, ARGB in network byte order).
TEST_F(GtkTrayTest, ATrayHostTakesTheItemAndReadsWhatItShows) {
  start_host();
  make_tray();
  EXPECT_FALSE(status_icon_visible()) << "never shown where a host is";
  ASSERT_TRUE(spin_until([&] { return tray_->hosted(); }));
  EXPECT_EQ(host_->registered(), std::vector<std::string>{tray_->bus_name()});
  EXPECT_FALSE(status_icon_visible());

  auto ctx = app::generated_app_context(app::EmbeddedAssetTable());
  ASSERT_TRUE(ctx.ok() && ctx->default_window_icon);
  const app::WindowIcon& icon = *ctx->default_window_icon;
  GVariantBuilder argb;
  g_variant_builder_init(&argb, G_VARIANT_TYPE("ay"));
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
    for (std::size_t k : {3, 0, 1, 2}) g_variant_builder_add(&argb, "y", icon.rgba[i + k]);
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&pixmaps, "(ii@ay)", 16, 16, g_variant_builder_end(&argb));
  GVariant* expected_pixmap = g_variant_ref_sink(g_variant_builder_end(&pixmaps));
  gchar* pixmap_text = g_variant_print(expected_pixmap, FALSE);

  const struct {
    const char* property;
    std::string printed;
  } cases[] = {
      {"Id", "'wrenlow-tray'"},    {"Title", "'Wrenlow'"},
      {"Status", "'Active'"},      {"Category", "'ApplicationStatus'"},
      {"ItemIsMenu", "false"},     {"ToolTip", "('', [], 'Wrenlow', '')"},
      {"IconPixmap", pixmap_text},
  };
  for (const auto& c : cases) {
    FakeStatusNotifierWatcher::Answer got = finish(host_->property(tray_->bus_name(), c.property));
    EXPECT_EQ(got.error, "") << c.property;
    EXPECT_EQ(got.printed, c.printed) << c.property;
  }
  g_free(pixmap_text);
  g_variant_unref(expected_pixmap);
}

// The host reports whole clicks: each reaches the program as a press and a release of its
// button, and ContextMenu opens the program's menu (after the clicks, which relabel its status
// line first).
TEST_F(GtkTrayTest, TheHostsCallsBecomeClicksAndContextMenuOpensTheMenu) {
  start_host();
  make_tray();
  ASSERT_TRUE(spin_until([&] { return tray_->hosted(); }));
  const struct {
    const char* method;
    std::vector<std::string> expected;
    bool menu_open;
  } cases[] = {
      {"Activate", {"press left", "release left"}, false},
      {"SecondaryActivate", {"press middle", "release middle"}, false},
      {"ContextMenu", {"press right", "release right"}, true},
      {"Scroll", {}, false},
  };
  for (const auto& c : cases) {
    rec.events.clear();
    gtk_menu_popdown(GTK_MENU(tray_->menu()));
    drain();
    GVariant* args =
        std::string(c.method) == "Scroll" ? g_variant_new("(is)", 1, "vertical") : g_variant_new("(ii)", 20, 30);
    FakeStatusNotifierWatcher::Answer got = finish(host_->call(tray_->bus_name(), c.method, args));
    EXPECT_EQ(got.error, "") << c.method;
    drain();
    EXPECT_EQ(rec.events, c.expected) << c.method;
    EXPECT_EQ(static_cast<bool>(gtk_widget_get_visible(tray_->menu())), c.menu_open) << c.method;
  }
}

// A host that comes after the tray takes the item and hides the status icon; when it goes, the
// status icon is back.
TEST_F(GtkTrayTest, TheStatusIconFollowsTheHostComingAndGoing) {
  make_tray();
  EXPECT_TRUE(status_icon_visible());
  start_host();
  ASSERT_TRUE(spin_until([&] { return tray_->hosted(); }));
  EXPECT_FALSE(status_icon_visible());
  host_.reset();
  ASSERT_TRUE(spin_until([&] { return !tray_->hosted(); }));
  EXPECT_TRUE(status_icon_visible());
}

// A host that is there but refuses the item leaves the program with its status icon.
TEST_F(GtkTrayTest, AHostThatRefusesTheItemLeavesTheStatusIcon) {
  start_host(/*accept=*/false);
  make_tray();
  ASSERT_TRUE(spin_until([&] { return status_icon_visible(); }));
  EXPECT_FALSE(tray_->hosted());
  EXPECT_TRUE(host_->registered().empty());
}

}  // namespace
