// The running app's processes and windows as the launch, open and configuration-write paths see
// them. A test cannot make this machine show the app's window or its process list fail, so the
// paths reach them through this interface; the program's own is the package library's, and tests
// steer it with one fake.
#pragma once

#include <memory>
#include <string_view>

#include "packages/error.h"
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
};

// The package library's, over the windows in `windows`.
std::shared_ptr<AppWindows> library_app_windows(const platform::WindowRegistry& windows);

}  // namespace wrenlow::chatgpt
