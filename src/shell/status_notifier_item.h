// The tray icon as a StatusNotifierItem on the session bus: the object /StatusNotifierItem with
// the org.kde.StatusNotifierItem interface, registered with the desktop's StatusNotifierWatcher
// whenever one is there. The host draws the icon and calls back: Activate (a primary click),
// ContextMenu (a secondary click: the item shows its own menu), SecondaryActivate (a middle click).
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_port.h"

namespace wrenlow::shell {

inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr const char* kStatusNotifierItemInterface = "org.kde.StatusNotifierItem";

struct StatusNotifierLook {
  std::string id;
  std::string title;  // also the tooltip's title
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;  // empty: no picture
};

class StatusNotifierItem {
 public:
  enum class Call { Activate, ContextMenu, SecondaryActivate };
  using OnCall = std::function<void(Call, int x, int y)>;
  // Whether a watcher took the item (true), or there is none or it refused (false); called on each
  // answer of a watcher and each time one goes.
  using OnHosted = std::function<void(bool hosted)>;

  // Exports the item on the session bus; fails when there is no session bus. Registration follows
  // the watcher: `on_hosted` reports each change, on the UI thread.
  static Result<std::unique_ptr<StatusNotifierItem>> create(StatusNotifierLook look, OnCall on_call,
                                                            OnHosted on_hosted);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Whether a watcher is on the bus now, asked of the bus itself (a short synchronous call), so
  // that the first picture goes to the right tray.
  bool watcher_present() const;
  bool hosted() const { return hosted_; }
  // The bus name the item is registered under.
  std::string bus_name() const;

 private:
  StatusNotifierItem() = default;
  void on_watcher(bool present);
  void set_hosted(bool hosted);

  static void watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);
  static void registered(GObject* bus, GAsyncResult* result, gpointer self);
  static void method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* get_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                const gchar* property, GError** error, gpointer self);

  StatusNotifierLook look_;
  OnCall on_call_;
  OnHosted on_hosted_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  // Cancels the registration still under way when the item goes.
  GCancellable* cancel_ = nullptr;
  bool hosted_ = false;
};

}  // namespace wrenlow::shell
