// What the ChatGPT-app commands read from their surroundings: the Windows folder variables, the
// package mirror, the system curl's settings, the clock of the re-detection waits, the standard
// error diagnostics, and the package library operations they sequence. A default-built context is
// the program's own; tests build one over a private LOCALAPPDATA, a loopback mirror and doubles of
// the operations this machine cannot carry out.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/paths.h"
#include "base/result.h"
#include "windows_chatgpt/curl.h"
#include "windows_chatgpt/error.h"
#include "windows_chatgpt/records.h"

namespace wrenlow::chatgpt {

namespace wcg = windows_chatgpt;

// The package library's detection and verification as the commands call them. Each member
// starts as the library's own function; a test replaces the ones it needs to steer.
struct PackageOperations {
  // A portable copy in the folder, or nothing; never fails.
  std::function<std::optional<wcg::InstalledWindowsCodex>(const std::filesystem::path& root)> detect_portable_install;
  // The registered package, else a portable detection of the given folder; never fails.
  std::function<std::optional<wcg::InstalledWindowsCodex>(const std::filesystem::path& portable_root)>
      query_msix_install;
  // The copy is portable and its app.asar passes the integrity check.
  std::function<bool(const wcg::InstalledWindowsCodex&)> portable_resources_verified;
};

// The library's own functions.
PackageOperations library_package_operations();

struct ChatGptContext {
  // Empty: the process environment.
  EnvironmentLookup environment;
  // The package mirror's origin; the build's setting unless a test points it elsewhere.
  std::string mirror;
  wcg::CurlSettings curl;
  // Pause between two re-detections after an install step.
  std::chrono::milliseconds redetect_interval{750};
  // Null: the real clock.
  Clock* clock = nullptr;
  // One diagnostic line for standard error, without its line end. Empty: standard error.
  std::function<void(std::string_view line)> diagnostics;
  PackageOperations package = library_package_operations();

  ChatGptContext();

  std::optional<std::string> variable(std::string_view name) const;
  void sleep(std::chrono::milliseconds period) const;
  void diagnostic(std::string_view line) const;
};

// "无法确定 Windows 用户数据目录": the app's files are built from LOCALAPPDATA alone.
inline constexpr std::string_view kNoLocalAppData = "无法确定 Windows 用户数据目录";

// LOCALAPPDATA (an empty value counts as unset), or kNoLocalAppData.
Result<std::filesystem::path> local_app_data(const ChatGptContext& context);

}  // namespace wrenlow::chatgpt
