// The running app as the launch, open, install and configuration-write paths see it: its
// processes and windows, ending them, starting it, and its own language switch over its debugging
// port. This machine cannot show the app's window, start a Windows app or make its process list
// fail, so the paths reach the app through this interface; the program's own is the package
// library's, and tests steer it with one fake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "packages/error.h"
#include "packages/launch.h"
#include "packages/records.h"
#include "platform/app_windows.h"

namespace wrenlow::chatgpt {

class AppWindows {
 public:
  virtual ~AppWindows() = default;

  // Whether a process of the app runs from the folder.
  virtual packages::PackageResult<bool> is_app_running_under(std::string_view root) = 0;
  // Brings the installed app's window forward; whether it found one.
  virtual packages::PackageResult<bool> focus_installed_app_window(const packages::InstalledWindowsCodex& install) = 0;
  // Ends the app's processes running from the folder, without a grace period.
  virtual packages::PackageStatus shut_down_app_under(const std::filesystem::path& root) = 0;
  // Returns once the app was activated or has passed its start-up wait; the app keeps running.
  virtual packages::PackageStatus launch_installed_app(const packages::InstalledWindowsCodex& install,
                                                       const packages::LaunchOptions& options) = 0;
  // Starts the portable copy's entry executable again, without switches and without waiting.
  virtual packages::PackageStatus launch_portable_executable(const packages::InstalledWindowsCodex& install) = 0;
  // Turns on the app's own Simplified Chinese setting through the debugging port it was started with.
  virtual packages::PackageStatus apply_official_locale_setting(std::uint16_t port) = 0;
};

// The package library's, over the windows in `windows`.
std::shared_ptr<AppWindows> library_app_windows(const platform::WindowRegistry& windows);

}  // namespace wrenlow::chatgpt
