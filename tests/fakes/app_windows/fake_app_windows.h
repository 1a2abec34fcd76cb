// The running app as the ChatGPT commands see it: the package library's own look, close, launch
// and language switch (over the fake app's processes and the windows it registers in the given registry) unless a test
// sets an answer this machine cannot give, such as a process list that cannot be read, a Windows
// activation or the app's own language switch. Every call is recorded in order; the language
// switch may come from a thread of its own, so the record is read through `calls`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "chatgpt/app_windows.h"
#include "packages/launch.h"

namespace wrenlow_test {

namespace packages = wrenlow::packages;

class FakeAppWindows final : public wrenlow::chatgpt::AppWindows {
 public:
  explicit FakeAppWindows(const wrenlow::platform::WindowRegistry& windows = {})
      : library_(wrenlow::chatgpt::library_app_windows(windows)) {
    launch_steps.portable = packages::portable_launch_steps(windows);
  }

  // One call as it came: what was asked ("running", "focus", "shut down", "launch",
  // "launch portable", "switch language"), the folder or install path it named, a launch's
  // options and a language switch's port.
  struct Call {
    std::string what;
    std::string path;
    packages::LaunchOptions options;
    std::uint16_t port = 0;
  };

  // Set: the answer of every call of its kind; none: the library's.
  std::optional<packages::PackageResult<bool>> running;
  std::optional<packages::PackageResult<bool>> focus;
  std::optional<packages::PackageStatus> shut_down;
  std::optional<packages::PackageStatus> launch;
  std::optional<packages::PackageStatus> portable_launch;
  std::optional<packages::PackageStatus> language_switch;
  // The steps the library's launches take; tests start the fake app as it is and shorten the waits.
  packages::LaunchSteps launch_steps;
  // Runs at each call, before it is answered.
  std::function<void(const Call&)> during_call;
  // Runs at each call, once it is answered (a close: once the library has ended the processes).
  std::function<void(const Call&)> after_call;

  // Every call so far, in order.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls of one kind, in order.
  std::vector<Call> calls_of(std::string_view what) const {
    std::vector<Call> found;
    for (Call& call : calls())
      if (call.what == what) found.push_back(std::move(call));
    return found;
  }

  packages::PackageResult<bool> is_app_running_under(std::string_view root) override {
    return answer({"running", std::string(root), {}, 0}, running, [&] { return library_->is_app_running_under(root); });
  }
  packages::PackageResult<bool> focus_installed_app_window(const packages::InstalledWindowsCodex& install) override {
    return answer({"focus", install.path, {}, 0}, focus, [&] { return library_->focus_installed_app_window(install); });
  }
  packages::PackageStatus shut_down_app_under(const std::filesystem::path& root) override {
    return answer({"shut down", wrenlow::path_to_utf8(root), {}, 0}, shut_down,
                  [&] { return library_->shut_down_app_under(root); });
  }
  packages::PackageStatus launch_installed_app(const packages::InstalledWindowsCodex& install,
                                               const packages::LaunchOptions& options) override {
    return answer({"launch", install.path, options, 0}, launch,
                  [&] { return packages::launch_installed_app(install, options, launch_steps); });
  }
  packages::PackageStatus launch_portable_executable(const packages::InstalledWindowsCodex& install) override {
    return answer({"launch portable", install.path, {}, 0}, portable_launch,
                  [&] { return packages::launch_portable_executable(install); });
  }
  packages::PackageStatus apply_official_locale_setting(std::uint16_t port) override {
    return answer({"switch language", {}, {}, port}, language_switch,
                  [&] { return library_->apply_official_locale_setting(port); });
  }

 private:
  template <typename Answer, typename Library>
  Answer answer(Call call, const std::optional<Answer>& set, Library library) {
    if (during_call) during_call(call);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    Answer answered = set ? *set : library();
    if (after_call) after_call(call);
    return answered;
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::shared_ptr<wrenlow::chatgpt::AppWindows> library_;
};

}  // namespace wrenlow_test
