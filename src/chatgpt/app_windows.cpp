#include "chatgpt/app_windows.h"

#include "base/path_text.h"
#include "packages/official_locale.h"
#include "packages/portable_launch_files.h"
#include "packages/windows_process.h"

namespace wrenlow::chatgpt {
namespace {

class LibraryAppWindows final : public AppWindows {
 public:
  explicit LibraryAppWindows(const platform::WindowRegistry& windows) : windows_(windows) {}

  packages::PackageResult<bool> is_app_running_under(std::string_view root) override {
    return packages::is_app_running_under(root);
  }
  packages::PackageResult<bool> focus_installed_app_window(const packages::InstalledWindowsCodex& install) override {
    return packages::focus_installed_app_window(windows_, install);
  }
  packages::PackageStatus shut_down_app_under(const std::filesystem::path& root) override {
    return packages::shut_down_app_under(0, path_to_utf8(root), windows_);
  }
  packages::PackageStatus launch_installed_app(const packages::InstalledWindowsCodex& install,
                                               const packages::LaunchOptions& options) override {
    packages::LaunchSteps steps;
    steps.portable = packages::portable_launch_steps(windows_);
    return packages::launch_installed_app(install, options, steps);
  }
  packages::PackageStatus launch_portable_executable(const packages::InstalledWindowsCodex& install) override {
    return packages::launch_portable_executable(install);
  }
  packages::PackageStatus apply_official_locale_setting(std::uint16_t port) override {
    return packages::apply_official_locale_setting(port);
  }

 private:
  platform::WindowRegistry windows_;
};

}  // namespace

std::shared_ptr<AppWindows> library_app_windows(const platform::WindowRegistry& windows) {
  return std::make_shared<LibraryAppWindows>(windows);
}

}  // namespace wrenlow::chatgpt
