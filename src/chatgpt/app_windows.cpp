#include "chatgpt/app_windows.h"

#include "packages/windows_process.h"

namespace wrenlow::chatgpt {
namespace {

class LibraryAppWindows final : public AppWindows {
 public:
  packages::PackageResult<bool> is_app_running_under(std::string_view root) override {
    return packages::is_app_running_under(root);
  }
  packages::PackageResult<bool> focus_installed_app_window(const packages::InstalledWindowsCodex& install) override {
    return packages::focus_installed_app_window(install);
  }
};

}  // namespace

std::shared_ptr<AppWindows> library_app_windows() { return std::make_shared<LibraryAppWindows>(); }

}  // namespace wrenlow::chatgpt
