#include "app/plugin_commands.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "app/command_call.h"
#include "app/executor.h"
#include "app/permissions.h"
#include "app/plugin_records.h"
#include "json/args.h"
#include "json/record.h"

namespace wrenlow::app {
namespace {

constexpr std::chrono::milliseconds kDefaultCheckTimeout{30000};

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kVersion = "plugin:app|version";
constexpr std::string_view kSetTheme = "plugin:window|set_theme";
constexpr std::string_view kStartDragging = "plugin:window|start_dragging";
constexpr std::string_view kToggleMaximize = "plugin:window|internal_toggle_maximize";
constexpr std::string_view kExit = "plugin:process|exit";
constexpr std::string_view kRestart = "plugin:process|restart";
constexpr std::string_view kCloseResource = "plugin:resources|close";
constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";

// The processor architecture in the updater's names.
std::string architecture_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return "unknown";
#endif
}

void resolve(CommandReply& reply, const CommandOutcome& outcome) {
  if (outcome.ok)
    reply.resolve(outcome.json);
  else
    reply.reject(outcome.json);
}

// Decodes one argument; a failure answers the call and comes back empty.
template <class T>
std::optional<T> arg(Invocation& call, const json::CommandArgs& args, std::string_view key) {
  Result<T> value = json::decode_arg<T>(args, call.command, key);
  if (!value) {
    call.reply.reject(json_string(value.error()));
    return std::nullopt;
  }
  return std::move(value).value();
}

// The window a window command names, when it exists; else the call is answered.
bool window_exists(Invocation& call, std::string_view label) {
  if (call.app && call.app->has_window(label)) return true;
  call.reply.reject(json_string("window " + std::string(label) + " not found"));
  return false;
}

std::string message_of(const DownloadEvent& event) { return json::to_json(event); }

// The work's own answer; one that throws answers with what it threw, so the page's call still
// settles.
template <class F>
auto contained(F work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return err(describe_exception(std::current_exception()));
  }
}

}  // namespace

PluginSettings plugin_settings(const ApplicationContext& context, const std::filesystem::path& executable,
                               const ServiceLocations& locations) {
  PluginSettings s;
  s.version = context.package.version.text();
  if (const WindowConfig* main = context.window(kMainWindow)) s.toggles_maximize = main->resizable && main->maximizable;
  UpdaterSettings& u = s.updater;
  u.endpoints = context.config.updater.endpoints;
  u.pubkey = context.config.updater.pubkey;
  u.current_version = context.package.version;
  u.arch = architecture_name();
  u.executable = executable;
  u.https_only = !locations.updater_plain_http;
  if (locations.updater_endpoint) u.endpoints = {*locations.updater_endpoint};
  if (locations.updater_pubkey) u.pubkey = *locations.updater_pubkey;
  if (locations.updater_executable) u.executable = *locations.updater_executable;
  return s;
}

bool PluginCommands::invoke(Invocation& call) {
  const std::string_view name = call.command;
  const json::CommandArgs args = command_args(call.payload);
  if (name == kListen) {
    auto event = arg<std::string>(call, args, "event");
    if (!event) return true;
    auto handler = arg<std::uint64_t>(call, args, "handler");
    if (!handler) return true;
    if (!call.app) {
      call.reply.reject(json_string("the app has ended"));
      return true;
    }
    call.reply.resolve(std::to_string(call.app->listen(std::move(*event), *handler)));
    return true;
  }
  if (name == kUnlisten) {
    auto id = arg<std::uint64_t>(call, args, "eventId");
    if (!id) return true;
    if (call.app) call.app->unlisten(*id);
    call.reply.resolve("null");
    return true;
  }
  if (name == kVersion) {
    call.reply.resolve(json_string(settings_.version));
    return true;
  }
  if (name == kSetTheme) {
    auto label = arg<std::optional<std::string>>(call, args, "label");
    if (!label) return true;
    const std::string window = label->value_or(std::string(kMainWindow));
    if (!window_exists(call, window)) return true;
    auto value = arg<std::optional<std::string>>(call, args, "value");
    if (!value) return true;
    // No value: the window's own light scheme.
    WindowTheme theme = WindowTheme::Light;
    if (*value == "dark") {
      theme = WindowTheme::Dark;
    } else if (*value && **value != "light") {
      call.reply.reject(json_string(json::invalid_args_text(name, "value", "unknown theme " + **value)));
      return true;
    }
    resolve(call.reply, answer(call.app->set_theme(window, theme)));
    return true;
  }
  if (name == kStartDragging) {
    if (!window_exists(call, kMainWindow)) return true;
    resolve(call.reply, answer(call.app->start_dragging(kMainWindow)));
    return true;
  }
  if (name == kToggleMaximize) {
    if (!window_exists(call, kMainWindow)) return true;
    resolve(call.reply, settings_.toggles_maximize ? answer(call.app->toggle_maximize(kMainWindow)) : answer(Null{}));
    return true;
  }
  if (name == kExit) {
    auto code = arg<std::int32_t>(call, args, "code");
    if (!code) return true;
    // Answered first, so that the page hears of it while it still can; whether the program ends
    // is the exit policy's to decide when the request arrives.
    call.reply.resolve("null");
    if (call.app) call.app->request_exit(*code);
    return true;
  }
  if (name == kRestart) {
    // Never answered: the program starts again.
    if (call.app) call.app->restart();
    return true;
  }
  if (name == kCloseResource) {
    auto rid = arg<std::uint64_t>(call, args, "rid");
    if (!rid) return true;
    std::lock_guard lock(mutex_);
    if (updates_.erase(*rid) == 0)
      call.reply.reject(json_string("resource id is invalid"));
    else
      call.reply.resolve("null");
    return true;
  }
  if (name == kCheck) {
    updater_check(call, args);
    return true;
  }
  if (name == kDownloadAndInstall) {
    updater_download_and_install(call, args);
    return true;
  }
  return false;
}

void PluginCommands::updater_check(Invocation& call, const json::CommandArgs& args) {
  auto timeout_value = arg<std::optional<json::Value>>(call, args, "timeout");
  if (!timeout_value) return;
  std::chrono::milliseconds timeout = kDefaultCheckTimeout;
  // Any positive number of milliseconds; anything else keeps the default.
  if (*timeout_value) {
    if (std::optional<double> ms = (*timeout_value)->as_f64(); ms && *ms > 0)
      timeout = std::chrono::milliseconds(static_cast<long long>(*ms));
  }
  executor_.spawn([self = shared_from_this(), timeout, reply = std::move(call.reply)]() mutable {
    Result<std::optional<FoundUpdate>> found =
        contained([&] { return check_for_update(self->settings_.updater, timeout); });
    if (!found) return reply.reject(json_string(found.error()));
    if (!*found) return reply.resolve("null");
    FoundUpdate& update = **found;
    UpdateMetadata metadata{0,
                            update.current_version,
                            update.manifest.version,
                            update.manifest.pub_date,
                            update.manifest.notes,
                            update.manifest.raw};
    {
      std::lock_guard lock(self->mutex_);
      metadata.rid = self->next_rid_++;
      self->updates_.emplace(metadata.rid, std::move(update));
    }
    reply.resolve(json::to_json(metadata));
  });
}

void PluginCommands::updater_download_and_install(Invocation& call, const json::CommandArgs& args) {
  auto rid = arg<std::uint64_t>(call, args, "rid");
  if (!rid) return;
  auto channel = arg<PageChannel>(call, args, "onEvent");
  if (!channel) return;
  FoundUpdate update;
  {
    std::lock_guard lock(mutex_);
    auto it = updates_.find(*rid);
    if (it == updates_.end()) return call.reply.reject(json_string("resource id is invalid"));
    if (update_running_) return call.reply.reject(json_string("an update is already being installed"));
    update_running_ = true;
    update = it->second;
  }
  std::shared_ptr<AppHandle> app = call.app;
  const std::uint64_t to = channel->id;
  // The page's callback sees Started, Progress..., Finished, in order.
  auto send = [app, to](const DownloadEvent& event) {
    if (app) app->call_page_callback(to, message_of(event));
  };
  DownloadProgress progress;
  progress.started = [send](std::optional<std::uint64_t> length) {
    send(DownloadEvent{"Started", DownloadEventData{length, std::nullopt}});
  };
  progress.chunk = [send](std::size_t n) {
    send(DownloadEvent{"Progress", DownloadEventData{std::nullopt, static_cast<std::uint64_t>(n)}});
  };
  progress.finished = [send] { send(DownloadEvent{"Finished", std::nullopt}); };

  executor_.spawn([self = shared_from_this(), update = std::move(update), progress = std::move(progress),
                   reply = std::move(call.reply)]() mutable {
    Status<> outcome = contained([&]() -> Status<> {
      WRENLOW_TRY(std::vector<std::uint8_t> verified,
                  download_verified_update(self->settings_.updater, update, progress));
      return install_update(self->settings_.updater, verified);
    });
    {
      std::lock_guard lock(self->mutex_);
      self->update_running_ = false;
    }
    resolve(reply, answer(outcome));
  });
}

bool handle_page_call(Invocation call, const CommandHandler& own, PluginCommands& plugins) {
  Status<> admitted = admit_call(call.command, call.window, call.local_page);
  if (!admitted) {
    call.reply.reject(json_string(admitted.error()));
    return true;
  }
  if (is_plugin_command(call.command)) return plugins.invoke(call);
  return own && own(std::move(call));
}

}  // namespace wrenlow::app
