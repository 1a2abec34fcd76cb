// The running app's processes and windows as the ChatGPT commands see them: the package library's
// own look (the fake app's processes and the windows it registers in the given registry) unless a test sets an answer
// this machine cannot give, such as a process list that cannot be read. Every focus is counted.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "chatgpt/app_windows.h"

namespace wrenlow_test {

namespace packages = wrenlow::packages;

class FakeAppWindows final : public wrenlow::chatgpt::AppWindows {
 public:
  explicit FakeAppWindows(const wrenlow::platform::WindowRegistry& windows = {})
      : library_(wrenlow::chatgpt::library_app_windows(windows)) {}

  // Set: the answer of every running check; none: the library's.
  std::optional<packages::PackageResult<bool>> running;
  // Set: the answer of every focus; none: the library's.
  std::optional<packages::PackageResult<bool>> focus;
  // How often a window was to be brought forward.
  int focuses = 0;

  packages::PackageResult<bool> is_app_running_under(std::string_view root) override {
    if (running) return *running;
    return library_->is_app_running_under(root);
  }
  packages::PackageResult<bool> focus_installed_app_window(const packages::InstalledWindowsCodex& install) override {
    ++focuses;
    if (focus) return *focus;
    return library_->focus_installed_app_window(install);
  }

 private:
  std::shared_ptr<wrenlow::chatgpt::AppWindows> library_;
};

}  // namespace wrenlow_test
