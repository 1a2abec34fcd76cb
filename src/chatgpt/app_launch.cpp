#include "chatgpt/app_launch.h"

#include <algorithm>
#include <thread>

#include "base/path_text.h"
#include "chatgpt/locale_proxy.h"
#include "chatgpt/managed_install.h"
#include "packages/launch.h"
#include "packages/localization.h"
#include "packages/msix_packages.h"
#include "packages/portable_launch_files.h"
#include "packages/windows_process.h"

namespace wrenlow::chatgpt {
namespace fs = std::filesystem;

void LastChatGptLaunch::set(std::optional<std::pair<std::string, std::uint16_t>> launch) {
  std::lock_guard lock(mutex_);
  launch_ = std::move(launch);
}

std::optional<std::uint16_t> LastChatGptLaunch::port_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (launch_ && launch_->first == path) return launch_->second;
  return std::nullopt;
}

LastChatGptLaunch& last_chatgpt_launch() {
  static LastChatGptLaunch* const launch = new LastChatGptLaunch();
  return *launch;
}

namespace {

LastChatGptLaunch& last_launch_of(const ChatGptContext& context) {
  return context.last_launch ? *context.last_launch : last_chatgpt_launch();
}

std::string error_text(const packages::PackageError& error) { return packages::display_package_error(error); }

}  // namespace

bool run_localization_injection(const ChatGptContext& context, std::uint16_t port) {
  const bool applied = static_cast<bool>(context.windows->apply_official_locale_setting(port));
  write_launch_diagnostics(context, "officialSetting", applied ? "applied" : "deferred");
  return applied;
}

void start_localization_injection(const ChatGptContext& context, bool inline_localization, std::uint16_t port) {
  if (inline_localization) {
    (void)run_localization_injection(context, port);
    return;
  }
  // The thread outlives the command; it works on its own copy of the context.
  std::thread([copy = context, port] { (void)run_localization_injection(copy, port); }).detach();
}

Result<records::CodexOpenResult> launch_chatgpt(const ChatGptContext& context,
                                                const packages::InstalledWindowsCodex& install,
                                                bool inline_localization) {
  Result<std::string> proxy = apply_locale_proxy_for_launch(context);
  write_launch_diagnostics(context, "proxy", proxy ? *proxy : std::string("failed"));
  spawn_locale_proxy_worker(context);

  auto running = context.windows->is_app_running_under(install.path);
  if (running && !*running) {
    auto locale = packages::configure_app_locale(install, context.variables());
    const bool preferences = locale && locale->preferencesConfigured;
    auto port = packages::reserve_loopback_port();
    packages::LaunchOptions options;
    options.lang_zh_cn = true;
    if (port) options.remote_debugging_port = *port;
    if (auto launched = context.windows->launch_installed_app(install, options); !launched) {
      return err("暂时无法打开 ChatGPT: " + error_text(launched.error()));
    }
    last_launch_of(context).set(port ? std::optional(std::pair(install.path, *port)) : std::nullopt);
    bool official = false;
    if (port) {
      if (inline_localization) {
        official = run_localization_injection(context, *port);
      } else {
        start_localization_injection(context, false, *port);
      }
    }
    (void)write_managed_install_record(context, install);
    // In place: the preferences were written and a debugging port carries the app's own switch
    // (which, run inline, has also succeeded).
    return records::CodexOpenResult{true, preferences && port && (!inline_localization || official)};
  }
  if (install.source == kSourceMsix) {
    if (auto shown = context.windows->launch_installed_app(install, packages::LaunchOptions{}); !shown) {
      return err("暂时无法显示 ChatGPT: " + error_text(shown.error()));
    }
    return records::CodexOpenResult{true, false};
  }
  auto focused = context.windows->focus_installed_app_window(install);
  if (!focused || !*focused) (void)context.windows->launch_portable_executable(install);
  bool ready = false;
  if (std::optional<std::uint16_t> port = last_launch_of(context).port_for(install.path)) {
    if (inline_localization) {
      ready = run_localization_injection(context, *port);
    } else {
      start_localization_injection(context, false, *port);
      ready = true;
    }
  }
  return records::CodexOpenResult{true, ready};
}

Result<records::CodexOpenResult> prepare_chatgpt_app(const ChatGptContext& context) {
  std::optional<packages::InstalledWindowsCodex> install = find_managed_install(context);
  if (!install) return err(std::string("没有找到已安装的 ChatGPT 应用"));
  WRENLOW_TRY(records::CodexOpenResult opened, launch_chatgpt(context, *install, false));
  Clock& clock = context.time();
  const MonotonicTime deadline = clock.monotonic_now() + Duration(context.window_wait.give_up);
  for (;;) {
    auto visible = packages::app_window_visible_under(context.window_registry, install->path);
    if (!visible) return err(error_text(visible.error()));
    if (*visible) return opened;
    const MonotonicTime now = clock.monotonic_now();
    if (now >= deadline) return err(std::string("ChatGPT 已收到打开请求，但尚未显示窗口，请稍后重试"));
    clock.sleep_for(std::min<Duration>(Duration(context.window_wait.poll), deadline - now));
  }
}

records::CodexLocalizationRepair repair_localization(const ChatGptContext& context) {
  std::optional<packages::InstalledWindowsCodex> install = find_managed_install(context);
  if (!install) return {true};
  // The preferences are rewritten only while the app is closed.
  auto running = context.windows->is_app_running_under(install->path);
  if (running && !*running) (void)packages::configure_app_locale(*install, context.variables());
  return {false};
}

Result<records::CodexOpenResult> run_portable_launch_mode(const ChatGptContext& context, bool verify,
                                                          const std::vector<std::string>& args) {
  fs::path root;
  if (args.size() > 2) {
    root = path_from_utf8(args[2]);
  } else {
    WRENLOW_TRY(root, portable_install_root(context));
  }
  std::optional<packages::InstalledWindowsCodex> install = packages::detect_portable_install(root);
  if (!install) return err(std::string(kPortableNeedsRepair));
  if (verify) {
    if (auto healthy = packages::check_portable_health(root, context.window_registry); !healthy)
      return err(error_text(healthy.error()));
    return records::CodexOpenResult{true, false};
  }
  return launch_chatgpt(context, *install, true);
}

Status<> close_chatgpt_for_config_write(const ChatGptContext& context) {
  WRENLOW_TRY(std::vector<fs::path> folders, app_folders_to_close(context));
  for (const fs::path& dir : folders) {
    const std::string text = path_to_utf8(dir);
    if (auto closed = context.windows->shut_down_app_under(dir); !closed) {
      return err("无法关闭 ChatGPT，配置未写入：" + error_text(closed.error()));
    }
    auto running = context.windows->is_app_running_under(text);
    if (!running) return err(error_text(running.error()));
    if (*running) return err(std::string("无法结束 ChatGPT，配置未写入，请重试。"));
  }
  return Ok{};
}

}  // namespace wrenlow::chatgpt
