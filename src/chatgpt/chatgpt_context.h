// What the ChatGPT-app commands read from their surroundings: the Windows folder variables, the
// package mirror, the system curl's settings, the clock of the re-detection waits, the standard
// error diagnostics, and the running app and the MSIX route they reach through interfaces. A
// default-built context is the program's own; tests build one over a private LOCALAPPDATA and a loopback mirror, with
// fakes of the MSIX route and of the running app, which this machine cannot carry out for real.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/paths.h"
#include "base/result.h"
#include "chatgpt/app_windows.h"
#include "chatgpt/msix_route.h"
#include "packages/curl.h"
#include "packages/error.h"
#include "packages/launch.h"
#include "packages/localization.h"
#include "packages/records.h"
#include "platform/app_windows.h"

namespace wrenlow::chatgpt {

// The locale proxy's places and times; tests point the keeper at a port of their own and shorten
// the waits.
struct LocaleProxySettings {
  std::uint16_t keeper_port = 63134;
  std::chrono::milliseconds script_deadline{5000};
  // The keeper looks at the marker and the stop file this often, and runs the script again after
  // `keeper_checks` looks.
  std::chrono::milliseconds keeper_check{1000};
  int keeper_checks = 60;
  // How long the removal mode gives a running keeper to see the stop file.
  std::chrono::milliseconds removal_wait{6000};
  // How long a script run waits for another process's run to end.
  std::chrono::milliseconds lock_wait{15000};
  // This program's own file; empty: the platform's answer.
  std::function<Result<std::filesystem::path>()> own_executable;
};

// The open command's window wait; only tests shorten it.
struct WindowWaitTiming {
  std::chrono::milliseconds give_up{300000};
  std::chrono::milliseconds poll{250};
};

class LastChatGptLaunch;

struct ChatGptContext {
  // Where the app's windows are listed (platform/app_windows.h). Given to the constructor: the
  // library's route and running app below are built over it.
  platform::WindowRegistry window_registry;
  // Empty: the process environment.
  EnvironmentLookup environment;
  // The package mirror's origin; the build's setting unless a test points it elsewhere.
  std::string mirror;
  packages::CurlSettings curl;
  // Pause between two re-detections after an install step.
  std::chrono::milliseconds redetect_interval{750};
  // Null: the real clock.
  Clock* clock = nullptr;
  // One diagnostic line for standard error, without its line end. Empty: standard error.
  std::function<void(std::string_view line)> diagnostics;
  // Windows' package registration; tests put their fake in its place.
  std::shared_ptr<MsixRoute> msix = library_msix_route(window_registry);
  // The running app: its processes, windows, launch and debugging port; tests put their fake in
  // its place.
  std::shared_ptr<AppWindows> windows = library_app_windows(window_registry);
  LocaleProxySettings locale_proxy;
  WindowWaitTiming window_wait;
  // The record of the last fresh launch; null: the process's own.
  LastChatGptLaunch* last_launch = nullptr;

  ChatGptContext();
  explicit ChatGptContext(platform::WindowRegistry windows);

  std::optional<std::string> variable(std::string_view name) const;
  // The variables as the library's steps read them (they judge an empty value themselves).
  EnvironmentLookup variables() const;
  void sleep(std::chrono::milliseconds period) const;
  void diagnostic(std::string_view line) const;
  Clock& time() const;
  Result<std::filesystem::path> own_executable() const;
};

// "无法确定 Windows 用户数据目录": the app's files are built from LOCALAPPDATA alone.
inline constexpr std::string_view kNoLocalAppData = "无法确定 Windows 用户数据目录";

// LOCALAPPDATA (an empty value counts as unset), or kNoLocalAppData.
Result<std::filesystem::path> local_app_data(const ChatGptContext& context);

}  // namespace wrenlow::chatgpt
