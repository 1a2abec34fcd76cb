// The one seam between the program and the application shell (window, web view, tray, single
// instance, updater, event loop). The program describes what it needs here in its own terms; the
// GTK shell in src/shell/ implements it, and unit tests use an in-memory fake. Nothing in this
// header knows a toolkit.
//
// Threads: every callback registered on the builder runs on the UI thread. The few operations of
// `AppHandle` marked "any thread" may be called from task and pool threads; everything else is
// UI-thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace wrenlow::app {

// Defined next to the shell's pure logic in src/app/app_context.h; the program only carries it
// from the context factory to `ShellBuilder::build`.
struct ApplicationContext;

// The label of the program's only window.
inline constexpr std::string_view kMainWindow = "main";

// Exit code the shell uses for a restart; a restart cannot be prevented.
inline constexpr int kRestartExitCode = 2147483647;

// ---------------------------------------------------------------------------------------------
// Command calls from the page

// Argument payload of one call: the JSON text of the argument object (the page always sends an
// object, "{}" when a command takes no arguments), or a raw byte body.
struct JsonPayload {
  std::string text;
};
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};
using CommandPayload = std::variant<JsonPayload, BytesPayload>;

// What the page's call settles to. `json` is JSON text in both cases: the answer on success, the
// rejection value (for the program's commands always one JSON string) on failure.
struct CommandOutcome {
  bool ok = false;
  std::string json;
};

// One-shot answer of one call. Movable, not copyable; `resolve` / `reject` may be called from any
// thread, and only the first answer counts (later ones are dropped). The shell's sink takes care
// of getting the answer back to the page's thread.
class CommandReply {
 public:
  using Sink = std::function<void(CommandOutcome)>;

  CommandReply() = default;
  explicit CommandReply(Sink sink) : sink_(std::move(sink)) {}
  CommandReply(CommandReply&&) noexcept = default;
  CommandReply& operator=(CommandReply&&) noexcept = default;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;

  // Success: `json_text` is the answer as compact JSON text.
  void resolve(std::string json_text) { deliver(CommandOutcome{true, std::move(json_text)}); }
  // Failure: `json_value` is the rejection as JSON text (a JSON string for every own command).
  void reject(std::string json_value) { deliver(CommandOutcome{false, std::move(json_value)}); }

  bool answered() const { return !sink_; }

 private:
  void deliver(CommandOutcome outcome) {
    if (!sink_) return;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(outcome));
  }
  Sink sink_;
};

class AppHandle;

// One call of a command without a plugin prefix, handed over by value.
struct Invocation {
  std::string command;
  CommandPayload payload;
  CommandReply reply;
  // The running app, for the commands that act on windows or emit events. Shared so that a task
  // still running on a pool thread keeps it valid.
  std::shared_ptr<AppHandle> app;
};

// Returns true when it took the call (and then answers it exactly once, now or later from a task).
// Returns false, without answering, for a name it does not know; the shell then rejects the call
// with "Command {} not found".
using CommandHandler = std::function<bool(Invocation)>;

// ---------------------------------------------------------------------------------------------
// Window and run events

// Lets a callback hold back what the event announces (a close, an exit). The shell owns the flag.
class Prevention {
 public:
  explicit Prevention(bool& prevented) : prevented_(&prevented) {}
  void prevent() { *prevented_ = true; }
  bool prevented() const { return *prevented_; }

 private:
  bool* prevented_;
};

enum class WindowEventKind {
  close_requested,  // `prevention` is set; preventing keeps the window open
  focused,
  unfocused,
  destroyed,
  moved,
  resized,
  other,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  std::optional<Prevention> prevention;  // present for close_requested only
};

enum class RunEventKind {
  exit_requested,  // `exit_code` and `prevention` are set
  exit,            // the event loop is ending
  other,
};

struct RunEvent {
  RunEventKind kind = RunEventKind::other;
  // The code the process ends with when the request goes through; empty when the shell asks on
  // its own (no window left), which ends with 0. A restart carries kRestartExitCode and the shell
  // ignores a prevention of it.
  std::optional<int> exit_code;
  std::optional<Prevention> prevention;  // present for exit_requested only
};

// ---------------------------------------------------------------------------------------------
// Tray

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayEvent {
  enum class Kind { click, double_click, pointer_entered, pointer_moved, pointer_left };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;     // click and double_click
  ButtonState state = ButtonState::released;  // click
};

struct TrayIcon {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> items;  // in menu order
  bool menu_on_left_click = false;
  // RGBA image; empty `rgba` means no image.
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
  std::function<void(AppHandle&, std::string_view item_id)> on_menu_event;
  std::function<void(AppHandle&, const TrayEvent&)> on_tray_event;
};

// ---------------------------------------------------------------------------------------------
// The running app

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Window operations by label. UI thread. A failure carries the shell's own error text.
  virtual bool has_window(std::string_view label) = 0;
  virtual Status<> show(std::string_view label) = 0;
  virtual Status<> hide(std::string_view label) = 0;
  virtual Status<> unminimize(std::string_view label) = 0;
  virtual Status<> set_focus(std::string_view label) = 0;
  virtual Status<> set_title(std::string_view label, std::string_view title) = 0;
  // Removes the window's own icon from its caption bar.
  virtual Status<> clear_icon(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<bool> is_minimized(std::string_view label) = 0;

  // Sends an event to the page's listeners. Any thread. `payload_json` is JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Queues `fn` to run on the UI thread. Any thread.
  virtual void run_on_ui_thread(std::function<void()> fn) = 0;

  // Asks the event loop to end with `code`; the request passes the run-event callback, which may
  // prevent it. Any thread (the shell marshals it to the UI thread).
  virtual void request_exit(int code) = 0;
  // Ends the event loop, starts the program again and ends this process; cannot be prevented.
  virtual void restart() = 0;

  // Creates the tray icon with its menu; the shell keeps it until the app ends. UI thread.
  virtual Status<> create_tray(TrayIcon icon) = 0;
  // Relabels one menu item of the tray. UI thread.
  virtual Status<> set_tray_item_text(std::string_view item_id, std::string_view text) = 0;
};

// ---------------------------------------------------------------------------------------------
// Building and running

using SecondInstanceCallback =
    std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;
using SetupHook = std::function<Status<>(AppHandle&)>;
using WindowEventHook = std::function<void(AppHandle&, std::string_view label, WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

class ShellApp {
 public:
  virtual ~ShellApp() = default;
  // Runs the event loop on the calling thread (which becomes the UI thread) until an exit
  // request goes through or a restart happens, and returns the code the process must end with.
  // At the start of the loop the shell creates window "main" and calls the setup hook; a failed
  // setup hook ends the loop and `run` returns a failure with its error.
  virtual Result<int> run(RunEventHandler on_run_event) = 0;
};

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  // One desktop instance per application identifier. A later start hands its arguments and
  // working directory over; in the running instance `on_second` runs on the UI thread, and in
  // the later start `build` answers the hand-over (see below).
  virtual void add_single_instance(SecondInstanceCallback on_second) = 0;
  // Exit and restart on the page's request.
  virtual void add_process_service() = 0;
  // The updater; its endpoint and public key come from the context given to `build`.
  virtual void add_updater_service() = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  virtual void add_window_event_listener(WindowEventHook hook) = 0;

  // Builds the app. When another instance already runs, the hand-over happens here and the
  // answer is `handed_over` (the caller ends with exit code 0).
  struct Built {
    std::unique_ptr<ShellApp> app;  // null when handed_over
    bool handed_over = false;
  };
  virtual Result<Built> build(std::shared_ptr<const ApplicationContext> context) = 0;
};

// The two things start-up takes from the outside, so tests can stand in for them:
// the shell (the GTK shell's factory in the real program) and the application context (built
// over the embedded asset table, next to ApplicationContext).
using ShellBuilderFactory = std::function<std::unique_ptr<ShellBuilder>()>;
using ContextFactory = std::function<Result<std::shared_ptr<const ApplicationContext>>()>;

}  // namespace wrenlow::app
