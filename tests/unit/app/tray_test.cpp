#include "app/tray.h"

#include <gtest/gtest.h>

#include "app/caption_style.h"
#include "unit/app/fake_app_handle.h"

namespace {

using namespace wrenlow::app;
using wrenlow_test::FakeAppHandle;
using Calls = std::vector<std::string>;

const Calls kShow = {"show main", "unminimize main", "set_focus main"};

TEST(TrayLabels, FollowTheConnectionState) {
  const struct {
    const char* state;
    const char* label;
  } cases[] = {
      {"running", "微信连接：已连接"},    {"starting", "微信连接：正在启动"}, {"retrying", "微信连接：正在重试"},
      {"stopping", "微信连接：正在停止"}, {"stopped", "微信连接：未连接"},    {"expired", "微信连接：未连接"},
      {"error", "微信连接：未连接"},      {"Running", "微信连接：未连接"},    {"running ", "微信连接：未连接"},
      {"", "微信连接：未连接"},
  };
  for (const auto& c : cases) EXPECT_EQ(weixin_status_label(c.state), c.label) << c.state;
}

struct Harness {
  FakeAppHandle app;
  std::string state = "running";
  int status_reads = 0;
  int quits = 0;
  TrayServices services{[this] {
                          ++status_reads;
                          return state;
                        },
                        [this](AppHandle&) { ++quits; }};
};

TrayEvent click(MouseButton b, ButtonState s) { return TrayEvent{TrayEvent::Kind::Click, b, s}; }
TrayEvent double_click(MouseButton b) { return TrayEvent{TrayEvent::Kind::DoubleClick, b, ButtonState::Released}; }
TrayEvent pointer(TrayEvent::Kind k) { return TrayEvent{k, MouseButton::Left, ButtonState::Released}; }

TEST(TrayIconEvents, ClickSequences) {
  const std::string relabel = "set_tray_item_text wrenlow-tray-weixin-status 微信连接：已连接";
  const struct {
    const char* name;
    std::vector<TrayEvent> events;
    Calls expected;
  } cases[] = {
      {"left click",
       {click(MouseButton::Left, ButtonState::Pressed), click(MouseButton::Left, ButtonState::Released)},
       {relabel, relabel, kShow[0], kShow[1], kShow[2]}},
      {"right click",
       {click(MouseButton::Right, ButtonState::Pressed), click(MouseButton::Right, ButtonState::Released)},
       {relabel, relabel}},
      {"middle click",
       {click(MouseButton::Middle, ButtonState::Pressed), click(MouseButton::Middle, ButtonState::Released)},
       {relabel, relabel}},
      {"left double click",
       {click(MouseButton::Left, ButtonState::Pressed), click(MouseButton::Left, ButtonState::Released),
        double_click(MouseButton::Left), click(MouseButton::Left, ButtonState::Released)},
       {relabel, relabel, kShow[0], kShow[1], kShow[2], kShow[0], kShow[1], kShow[2], relabel, kShow[0], kShow[1],
        kShow[2]}},
      {"right double click", {double_click(MouseButton::Right)}, {}},
      {"pointer movement",
       {pointer(TrayEvent::Kind::PointerEntered), pointer(TrayEvent::Kind::PointerMoved),
        pointer(TrayEvent::Kind::PointerLeft)},
       {}},
  };
  for (const auto& c : cases) {
    Harness h;
    for (const TrayEvent& e : c.events) handle_tray_icon_event(h.app, e, h.services);
    EXPECT_EQ(h.app.calls, c.expected) << c.name;
    EXPECT_EQ(h.quits, 0) << c.name;
  }
}

TEST(TrayIconEvents, StatusIsReadAfreshOnEachClick) {
  Harness h;
  h.state = "starting";
  handle_tray_icon_event(h.app, click(MouseButton::Right, ButtonState::Pressed), h.services);
  h.state = "expired";
  handle_tray_icon_event(h.app, click(MouseButton::Right, ButtonState::Released), h.services);
  EXPECT_EQ(h.status_reads, 2);
  EXPECT_EQ(h.app.calls, (Calls{"set_tray_item_text wrenlow-tray-weixin-status 微信连接：正在启动",
                                "set_tray_item_text wrenlow-tray-weixin-status 微信连接：未连接"}));
}

TEST(TrayIconEvents, FailuresOfTheShellAreIgnored) {
  Harness h;
  h.app.failing = {"set_tray_item_text", "show", "unminimize"};
  handle_tray_icon_event(h.app, click(MouseButton::Left, ButtonState::Released), h.services);
  EXPECT_EQ(h.app.calls,
            (Calls{"set_tray_item_text wrenlow-tray-weixin-status 微信连接：已连接", kShow[0], kShow[1], kShow[2]}));

  Harness gone;
  gone.app.window_exists = false;
  handle_tray_icon_event(gone.app, click(MouseButton::Left, ButtonState::Released), gone.services);
  EXPECT_EQ(gone.app.calls, (Calls{"set_tray_item_text wrenlow-tray-weixin-status 微信连接：已连接"}));
}

TEST(TrayMenuEvents, OpenShowsQuitAsksAndTheRestDoNothing) {
  const struct {
    const char* id;
    Calls expected;
    int quits;
  } cases[] = {
      {"wrenlow-tray-open", kShow, 0}, {"wrenlow-tray-quit", {}, 1},  {"wrenlow-tray-weixin-status", {}, 0},
      {"Wrenlow-tray-quit", {}, 0},    {"wrenlow-tray-open ", {}, 0}, {"", {}, 0},
  };
  for (const auto& c : cases) {
    Harness h;
    handle_tray_menu_event(h.app, c.id, h.services);
    EXPECT_EQ(h.app.calls, c.expected) << c.id;
    EXPECT_EQ(h.quits, c.quits) << c.id;
    EXPECT_EQ(h.status_reads, 0) << c.id;
  }
}

TEST(TrayBuild, RegistersTheIconWithItsThreeItemsAndRoutesItsEvents) {
  auto ctx = generated_app_context(EmbeddedAssetTable());
  ASSERT_TRUE(ctx.ok());
  Harness h;
  ASSERT_TRUE(build_tray_menu(h.app, *ctx, h.services).ok());
  ASSERT_TRUE(h.app.tray.has_value());
  const TrayIcon& icon = *h.app.tray;
  EXPECT_EQ(icon.id, "wrenlow-tray");
  EXPECT_EQ(icon.tooltip, "Wrenlow");
  EXPECT_FALSE(icon.menu_on_left_click);
  ASSERT_EQ(icon.items.size(), 3u);
  const struct {
    const char* id;
    const char* label;
    bool enabled;
  } items[] = {{"wrenlow-tray-open", "打开 Wrenlow", true},
               {"wrenlow-tray-weixin-status", "微信连接：未连接", false},
               {"wrenlow-tray-quit", "退出 Wrenlow", true}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(icon.items[i].id, items[i].id);
    EXPECT_EQ(icon.items[i].label, items[i].label);
    EXPECT_EQ(icon.items[i].enabled, items[i].enabled);
  }
  EXPECT_EQ(icon.icon_width, 16u);
  EXPECT_EQ(icon.icon_height, 16u);
  EXPECT_EQ(icon.icon_rgba.size(), 1024u);

  h.app.calls.clear();
  icon.on_menu_event(h.app, "wrenlow-tray-quit");
  icon.on_tray_event(h.app, click(MouseButton::Left, ButtonState::Released));
  EXPECT_EQ(h.quits, 1);
  EXPECT_EQ(h.app.calls,
            (Calls{"set_tray_item_text wrenlow-tray-weixin-status 微信连接：已连接", kShow[0], kShow[1], kShow[2]}));

  Harness refused;
  refused.app.failing = {"create_tray"};
  EXPECT_FALSE(build_tray_menu(refused.app, *ctx, refused.services).ok());
}

TEST(CaptionStyle, ClearsIconThenTitleAndStopsAtTheFirstFailure) {
  const struct {
    const char* name;
    bool window;
    std::set<std::string> failing;
    bool ok;
    Calls expected;
  } cases[] = {
      {"normal", true, {}, true, {"clear_icon main", "set_title main ''"}},
      {"no window", false, {}, true, {}},
      {"icon fails", true, {"clear_icon"}, false, {"clear_icon main"}},
      {"title fails", true, {"set_title"}, false, {"clear_icon main", "set_title main ''"}},
  };
  for (const auto& c : cases) {
    FakeAppHandle app;
    app.window_exists = c.window;
    app.failing = c.failing;
    auto r = install_caption_style_handler(app);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(app.calls, c.expected) << c.name;
  }
}

}  // namespace
