// The one seam between the program and the application shell: the native parts only (the window,
// the web view with its page scheme and script bridge, the tray, the event loop). Everything else a
// desktop start needs (single instance, the shell's plugin commands, the updater, restart) is the
// program's own, in src/app, over src/platform. The program describes here what it needs in its
// own terms; the GTK shell in src/shell/ implements it, and unit tests use an in-memory fake.
// Nothing in this header knows a toolkit, and a shell includes nothing of the program but this.
//
// What a shell (a web-view backend) implements, and nothing more:
// - window "main" from `ShellDescription::main_window` (size, minimum size, theme, flags), its
//   window operations and events (a close request the listeners may prevent; focus; destroyed);
// - the web view: the page loaded from its own secure scheme, answered from `page_files` with
//   the policy header the program gives, every other navigation and every new window refused;
//   the page's storage in `storage_folder`; automation when `allow_automation`;
// - the script bridge: the bridge script before any page script, each call handed to the command
//   handler as an `Invocation` (JSON text or bytes, the calling window, whether its page is the
//   program's own) and answered { ok, value }; the page's subscriptions (`listen`, `emit`) and
//   callbacks (`call_page_callback`), in order;
// - the tray: icon, menu, relabelling, its click events (press, release, double click per button)
//   and the menu on the right button's release;
// - the event loop with its run events: an exit request the callback may prevent, a restart whose
//   prevention is ignored, an exit request without code when no window is left.
//
// Threads: every callback registered on the builder runs on the UI thread. The few operations of
// `AppHandle` marked "any thread" may be called from task and pool threads; everything else is
// UI-thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace wrenlow::app {

// The label of the program's only window.
inline constexpr std::string_view kMainWindow = "main";

// Exit code of a restart; a restart cannot be prevented.
inline constexpr int kRestartExitCode = 2147483647;

// ---------------------------------------------------------------------------------------------
// What the shell shows

enum class WindowTheme { Light, Dark };

// Window "main" as the shell creates it when the event loop starts.
struct WindowSpec {
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<WindowTheme> theme;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
};

// One file of the page, as the shell's page scheme answers it.
struct PageFile {
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // sent as the response's header when set
};

struct ShellDescription {
  // Window "main"; none: the shell creates no window.
  std::optional<WindowSpec> main_window;
  // The page of window "main" is served under the shell's own scheme from here, by request path
  // ("/", "/assets/index.js"); a failure is answered as a failed load of that file.
  std::function<Result<PageFile>(std::string_view path)> page_files;
  // Where the page's storage lives so that it survives a restart; none: storage for this run only.
  std::optional<std::filesystem::path> storage_folder;
  // Test builds driven by a WebDriver: the web view may be automated.
  bool allow_automation = false;
  // Filled only from the test settings main() reads, which a release build has not: a server
  // certificate (a PEM file) that the web view accepts from these hosts though no authority it
  // knows issued it (the test's own servers). Every other certificate is checked as always.
  struct TrustedCertificate {
    std::filesystem::path file;
    std::vector<std::string> hosts;
  };
  std::optional<TrustedCertificate> trusted_test_certificate;
  // What the automation driver is told about the application.
  std::string product_name;
  std::uint64_t version_major = 0;
  std::uint64_t version_minor = 0;
  std::uint64_t version_patch = 0;
};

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

// One call from the page, handed over by value: the program's own commands and the shell's plugin
// commands ("plugin:<plugin>|<command>") alike. The program admits or refuses it.
struct Invocation {
  std::string command;
  CommandPayload payload;
  CommandReply reply;
  // The running app, for the commands that act on windows or emit events. Shared so that a task
  // still running on a pool thread keeps it valid.
  std::shared_ptr<AppHandle> app;
  // The calling window's label, and whether its page is the one the program serves itself (from
  // the shell's own scheme).
  std::string window{kMainWindow};
  bool local_page = true;
};

// Returns true when it took the call (and then answers it exactly once, now or later from a task).
// Returns false, without answering, for a name it does not serve; the shell then rejects the call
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
  CloseRequested,  // `prevention` is set; preventing keeps the window open
  Focused,
  Unfocused,
  Destroyed,
  Moved,
  Resized,
  Other,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  std::optional<Prevention> prevention;  // present for close_requested only
};

enum class RunEventKind {
  ExitRequested,  // `exit_code` and `prevention` are set
  Exit,           // the event loop is ending
  Other,
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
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

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, PointerEntered, PointerMoved, PointerLeft };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;     // click and double_click
  ButtonState state = ButtonState::Released;  // click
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
  // The colour scheme the window and its page are drawn in. UI thread.
  virtual Status<> set_theme(std::string_view label, WindowTheme theme) = 0;
  // Moves the window with the pointer, as a press on its caption bar would. UI thread.
  virtual Status<> start_dragging(std::string_view label) = 0;
  // Maximizes the window, or restores it when it is maximized. UI thread.
  virtual Status<> toggle_maximize(std::string_view label) = 0;

  // Sends an event to the page's listeners. Any thread. `payload_json` is JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The page's subscriptions: `handler` is the page's callback for `event`; the answer is the
  // subscription's id. A new page in the window starts with none. UI thread.
  virtual std::uint64_t listen(std::string event, std::uint64_t handler) = 0;
  virtual void unlisten(std::uint64_t subscription) = 0;
  // Calls the page's callback `callback` with the JSON value `json` (a message of a channel the
  // page handed to a command). Any thread; the page gets the calls in the order they were made.
  virtual void call_page_callback(std::uint64_t callback, std::string json) = 0;

  // Queues `fn` to run on the UI thread. Any thread.
  virtual void run_on_ui_thread(std::function<void()> fn) = 0;

  // Asks the event loop to end with `code`; the request passes the run-event callback, which may
  // prevent it. Any thread (the shell marshals it to the UI thread).
  virtual void request_exit(int code) = 0;
  // Ends the event loop for a restart: the request passes the run-event callback with
  // kRestartExitCode, whose prevention is ignored, and `run` answers a restart. Any thread.
  virtual void restart() = 0;

  // Creates the tray icon with its menu; the shell keeps it until the app ends. UI thread.
  virtual Status<> create_tray(TrayIcon icon) = 0;
  // Relabels one menu item of the tray. UI thread.
  virtual Status<> set_tray_item_text(std::string_view item_id, std::string_view text) = 0;
};

// ---------------------------------------------------------------------------------------------
// Building and running

using SetupHook = std::function<Status<>(AppHandle&)>;
using WindowEventHook = std::function<void(AppHandle&, std::string_view label, WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

// How the event loop ended.
struct LoopEnd {
  int exit_code = 0;
  bool restart = false;  // AppHandle::restart ended it: the program is to be started again
};

class ShellApp {
 public:
  virtual ~ShellApp() = default;
  // The running app. Valid from the build on; before `run` its any-thread operations are kept and
  // take effect once the loop runs.
  virtual std::shared_ptr<AppHandle> handle() = 0;
  // Runs the event loop on the calling thread (which becomes the UI thread) until an exit
  // request goes through or a restart happens. At the start of the loop the shell creates window
  // "main" and calls the setup hook; a failed setup hook ends the loop and `run` returns a failure
  // with its error.
  virtual Result<LoopEnd> run(RunEventHandler on_run_event) = 0;
};

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  virtual void add_window_event_listener(WindowEventHook hook) = 0;
  // Builds the app (opens the display); nothing is shown before `run`.
  virtual Result<std::unique_ptr<ShellApp>> build(ShellDescription description) = 0;
};

// Makes the shell's builder: the GTK shell's factory in the real program, a fake in tests.
using ShellBuilderFactory = std::function<std::unique_ptr<ShellBuilder>()>;

}  // namespace wrenlow::app
