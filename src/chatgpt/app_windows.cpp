#include "chatgpt/app_windows.h"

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

 private:
  platform::WindowRegistry windows_;
};

}  // namespace

std::shared_ptr<AppWindows> library_app_windows(const platform::WindowRegistry& windows) {
  return std::make_shared<LibraryAppWindows>(windows);
}

}  // namespace wrenlow::chatgpt
