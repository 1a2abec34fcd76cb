// An AppHandle that records what the program asks of the shell, with switchable failures.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell_port.h"

namespace wrenlow_test {

class FakeAppHandle : public wrenlow::app::AppHandle {
 public:
  std::vector<std::string> calls;  // "show main", "set_tray_item_text <id> <text>", ...
  std::set<std::string> failing;   // operation names that fail
  bool window_exists = true;
  std::optional<wrenlow::app::TrayIcon> tray;
  std::uint64_t subscriptions = 0;

  bool has_window(std::string_view label) override { return window_exists && label == "main"; }
  wrenlow::Status<> show(std::string_view l) override { return op("show", l); }
  wrenlow::Status<> hide(std::string_view l) override { return op("hide", l); }
  wrenlow::Status<> unminimize(std::string_view l) override { return op("unminimize", l); }
  wrenlow::Status<> set_focus(std::string_view l) override { return op("set_focus", l); }
  wrenlow::Status<> set_title(std::string_view l, std::string_view t) override {
    return op("set_title", std::string(l) + " '" + std::string(t) + "'");
  }
  wrenlow::Status<> clear_icon(std::string_view l) override { return op("clear_icon", l); }
  wrenlow::Result<bool> is_visible(std::string_view) override { return true; }
  wrenlow::Result<bool> is_minimized(std::string_view) override { return false; }
  wrenlow::Status<> set_theme(std::string_view l, wrenlow::app::WindowTheme theme) override {
    return op("set_theme", std::string(l) + (theme == wrenlow::app::WindowTheme::Dark ? " dark" : " light"));
  }
  wrenlow::Status<> start_dragging(std::string_view l) override { return op("start_dragging", l); }
  wrenlow::Status<> toggle_maximize(std::string_view l) override { return op("toggle_maximize", l); }
  void emit(std::string_view event, std::string payload) override {
    calls.push_back("emit " + std::string(event) + " " + payload);
  }
  std::uint64_t listen(std::string event, std::uint64_t handler) override {
    calls.push_back("listen " + event + " " + std::to_string(handler));
    return ++subscriptions;
  }
  void unlisten(std::uint64_t id) override { calls.push_back("unlisten " + std::to_string(id)); }
  void call_page_callback(std::uint64_t callback, std::string json) override {
    calls.push_back("call_page_callback " + std::to_string(callback) + " " + json);
  }
  void run_on_ui_thread(std::function<void()> fn) override { fn(); }
  void request_exit(int code) override { calls.push_back("request_exit " + std::to_string(code)); }
  void restart() override { calls.push_back("restart"); }
  wrenlow::Status<> create_tray(wrenlow::app::TrayIcon icon) override {
    tray = std::move(icon);
    return op("create_tray", tray->id);
  }
  wrenlow::Status<> set_tray_item_text(std::string_view id, std::string_view text) override {
    return op("set_tray_item_text", std::string(id) + " " + std::string(text));
  }

 private:
  wrenlow::Status<> op(const std::string& name, std::string_view arg) {
    calls.push_back(name + " " + std::string(arg));
    if (failing.count(name)) return wrenlow::err(name + " failed");
    return {};
  }
};

}  // namespace wrenlow_test
