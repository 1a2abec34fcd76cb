// An in-memory stand-in for the application shell: one optional window "main", a log of every
// request made of it, failures on demand, and a builder that records the order of the start-up
// steps and runs a scripted event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell_port.h"

namespace wrenlow::app::testing {

class FakeApp : public AppHandle {
 public:
  bool window_exists = true;
  bool visible = true;
  bool minimized = false;
  std::string hide_error;  // non-empty: hide fails with it
  std::string show_error;  // non-empty: show fails with it
  // Sees each event as it is sent (from the sending thread).
  std::function<void(std::string_view event, const std::string& payload_json)> on_emit;

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<int> exit_requests() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  std::vector<std::pair<std::string, std::string>> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // Messages sent to the page's callbacks, in order: (callback, JSON).
  std::vector<std::pair<std::uint64_t, std::string>> page_calls() const {
    std::lock_guard lock(mutex_);
    return page_calls_;
  }

  bool has_window(std::string_view label) override { return window_exists && label == kMainWindow; }
  Status<> show(std::string_view label) override {
    note("show", label);
    if (!show_error.empty()) return err(show_error);
    visible = true;
    return {};
  }
  Status<> hide(std::string_view label) override {
    note("hide", label);
    if (!hide_error.empty()) return err(hide_error);
    visible = false;
    return {};
  }
  Status<> unminimize(std::string_view label) override {
    note("unminimize", label);
    minimized = false;
    return {};
  }
  Status<> set_focus(std::string_view label) override {
    note("set_focus", label);
    return {};
  }
  Status<> set_title(std::string_view label, std::string_view title) override {
    note("set_title", std::string(label) + ":" + std::string(title));
    return {};
  }
  Status<> clear_icon(std::string_view label) override {
    note("clear_icon", label);
    return {};
  }
  Result<bool> is_visible(std::string_view) override { return visible; }
  Result<bool> is_minimized(std::string_view) override { return minimized; }
  Status<> set_theme(std::string_view label, WindowTheme theme) override {
    note("set_theme", std::string(label) + (theme == WindowTheme::Dark ? ":dark" : ":light"));
    return {};
  }
  Status<> start_dragging(std::string_view label) override {
    note("start_dragging", label);
    return {};
  }
  Status<> toggle_maximize(std::string_view label) override {
    note("toggle_maximize", label);
    return {};
  }
  void emit(std::string_view event, std::string payload_json) override {
    if (on_emit) on_emit(event, payload_json);
    std::lock_guard lock(mutex_);
    emitted_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::uint64_t listen(std::string event, std::uint64_t handler) override {
    note("listen", event + ":" + std::to_string(handler));
    std::lock_guard lock(mutex_);
    return next_subscription_++;
  }
  void unlisten(std::uint64_t subscription) override { note("unlisten", std::to_string(subscription)); }
  void call_page_callback(std::uint64_t callback, std::string json) override {
    std::lock_guard lock(mutex_);
    page_calls_.emplace_back(callback, std::move(json));
  }
  void run_on_ui_thread(std::function<void()> fn) override { fn(); }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  void restart() override { note("restart", ""); }
  Status<> create_tray(TrayIcon icon) override {
    note("create_tray", icon.id);
    return {};
  }
  Status<> set_tray_item_text(std::string_view item_id, std::string_view text) override {
    note("set_tray_item_text", std::string(item_id) + ":" + std::string(text));
    return {};
  }

 private:
  void note(std::string_view what, std::string_view detail) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::string(what) + (detail.empty() ? "" : " " + std::string(detail)));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<int> exits_;
  std::vector<std::pair<std::string, std::string>> emitted_;
  std::vector<std::pair<std::uint64_t, std::string>> page_calls_;
  std::uint64_t next_subscription_ = 1;
};

// Records what start-up registers, in order, and plays a scripted event loop: the setup hook,
// then each scripted step (which may drive the registered callbacks), then one exit request
// with `exit_code` that must pass the run-event callback (or, with `restart`, a restart).
class FakeBuilder : public ShellBuilder {
 public:
  struct Script {
    std::vector<std::string>* steps = nullptr;  // start-up order lands here
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::string build_error;
    int exit_code = 0;
    bool restart = false;
    std::function<void(FakeBuilder&, AppHandle&)> during_loop;
    // What the shell was told at its build.
    std::shared_ptr<ShellDescription> described = std::make_shared<ShellDescription>();
  };

  explicit FakeBuilder(Script script) : script_(std::move(script)) {}

  void set_command_handler(CommandHandler handler) override {
    step("command_handler");
    commands = std::move(handler);
  }
  void set_setup_hook(SetupHook hook) override {
    step("setup_hook");
    setup = std::move(hook);
  }
  void add_window_event_listener(WindowEventHook hook) override {
    step("window_event_hook");
    window_events = std::move(hook);
  }
  Result<std::unique_ptr<ShellApp>> build(ShellDescription description) override;

  CommandHandler commands;
  SetupHook setup;
  WindowEventHook window_events;
  Script script_;

  void step(std::string name) {
    if (script_.steps) script_.steps->push_back(std::move(name));
  }
};

class FakeLoop : public ShellApp {
 public:
  explicit FakeLoop(FakeBuilder& builder) : builder_(builder) {}
  std::shared_ptr<AppHandle> handle() override { return builder_.script_.app; }
  Result<LoopEnd> run(RunEventHandler on_run_event) override {
    builder_.step("run");
    FakeApp& app = *builder_.script_.app;
    if (builder_.setup) {
      Status<> set_up = builder_.setup(app);
      if (!set_up) return err(set_up.error());
    }
    if (builder_.script_.during_loop) builder_.script_.during_loop(builder_, app);
    bool prevented = false;
    const int code = builder_.script_.restart ? kRestartExitCode : builder_.script_.exit_code;
    RunEvent exit{RunEventKind::ExitRequested, code, Prevention(prevented)};
    on_run_event(app, exit);
    if (prevented && !builder_.script_.restart) return err("the scripted exit was prevented");
    return LoopEnd{code, builder_.script_.restart};
  }

 private:
  FakeBuilder& builder_;
};

inline Result<std::unique_ptr<ShellApp>> FakeBuilder::build(ShellDescription d) {
  step("build");
  *script_.described = std::move(d);
  if (!script_.build_error.empty()) return err(script_.build_error);
  return std::unique_ptr<ShellApp>(std::make_unique<FakeLoop>(*this));
}

}  // namespace wrenlow::app::testing
