// The shell's plugin commands that the program serves for the page ("plugin:<plugin>|<command>"):
// event subscriptions, the program's version, the window theme, drag and maximize of the drag
// strips, exit and restart, the updater's check and download-and-install with its handles. The
// arguments are decoded here; only the native steps (a subscription, a theme, a drag) go to the
// shell through the app handle. The updater's network work runs on the task pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_context.h"
#include "app/service_locations.h"
#include "app/shell_port.h"
#include "app/updater/updater.h"
#include "json/args.h"

namespace wrenlow::app {

class Executor;

struct PluginSettings {
  std::string version;  // the answer of "plugin:app|version"
  // Whether a double click on a drag strip maximizes window "main" (it is resizable and
  // maximizable).
  bool toggles_maximize = false;
  UpdaterSettings updater;
};

// The settings from the context. `executable` is what an installed update replaces. The updater's
// endpoint, key and file that `locations` names take the place of the context's and of
// `executable`.
PluginSettings plugin_settings(const ApplicationContext& context, const std::filesystem::path& executable,
                               const ServiceLocations& locations = {});

class PluginCommands : public std::enable_shared_from_this<PluginCommands> {
 public:
  explicit PluginCommands(Executor& executor) : executor_(executor) {}

  // Before the first call.
  void configure(PluginSettings settings) { settings_ = std::move(settings); }

  // Takes an admitted plugin command. False, without answering, for one the program does not
  // serve (the shell answers "Command {} not found").
  bool invoke(Invocation& call);

 private:
  void updater_check(Invocation& call, const json::CommandArgs& args);
  void updater_download_and_install(Invocation& call, const json::CommandArgs& args);

  Executor& executor_;
  PluginSettings settings_;

  // The updates found by checks, by handle, until the page releases them.
  std::mutex mutex_;
  std::map<std::uint64_t, FoundUpdate> updates_;
  std::uint64_t next_rid_ = 1;
  bool update_running_ = false;
};

// The page's call: admitted by the permissions (a refusal answers "Command {} not allowed by
// ACL"), then a plugin command to `plugins`, any other name to `own` (the program's commands).
bool handle_page_call(Invocation call, const CommandHandler& own, PluginCommands& plugins);

}  // namespace wrenlow::app
