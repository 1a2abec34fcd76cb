// Windows' package registration as the ChatGPT commands see it, played in memory: a registered
// package or none, a sideload that registers the package it was given or is refused, a launch
// check, and removals that answer in turn. Every played step is noted in the log a test names.
// A test that runs the rest of the route for real (the package library's, which fails on a
// machine without PowerShell as it would there) hands it over in `windows`.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chatgpt/msix_route.h"

namespace wrenlow_test {

namespace packages = wrenlow::packages;

class FakeMsixRoute final : public wrenlow::chatgpt::MsixRoute {
 public:
  using Removal = packages::PackageResult<packages::MsixRemoveReport>;

  // The registered package; none: nothing is registered.
  std::optional<packages::InstalledWindowsCodex> registered;
  std::optional<std::string> full_name;
  // How often the registered package was asked for.
  int queries = 0;
  // Runs at each ask for the registered package, before it answers.
  std::function<void()> during_query;
  wrenlow::chatgpt::MsixRouteVerdict verdict;
  // What a sideload registers; none: Windows refuses it with `refusal`.
  std::optional<packages::InstalledWindowsCodex> sideloaded;
  std::string refusal = "refused by Windows";
  // Runs inside the sideload, before it answers.
  std::function<void()> during_sideload;
  wrenlow::chatgpt::MsixHealthVerdict health{true, ""};
  // One removal's answer, and whether the package is gone after it.
  struct RemovalAnswer {
    Removal answer;
    bool unregisters = true;
  };
  // The answers of the removals, one per call; once they are used up, `last_removal` answers.
  std::deque<RemovalAnswer> removals;
  RemovalAnswer last_removal{packages::MsixRemoveReport{true, "MSIX removal completed", {}, {}}, true};
  // Where the played steps are noted: "close-msix", "sideload", "remove-all", "remove <full name>".
  std::vector<std::string>* log = nullptr;
  // Runs before each step is noted in the log.
  std::function<void()> before_note;
  // Set: every step after the lookups of the registered package is this route's.
  std::shared_ptr<wrenlow::chatgpt::MsixRoute> windows;

  std::optional<packages::InstalledWindowsCodex> registered_install() override {
    ++queries;
    if (during_query) during_query();
    return registered;
  }
  std::optional<std::string> registered_full_name() override { return full_name; }
  wrenlow::chatgpt::MsixRouteVerdict assess(const std::filesystem::path& package,
                                            const wrenlow::chatgpt::MirrorMetadata& offer,
                                            const std::optional<packages::InstalledWindowsCodex>& previous) override {
    if (windows) return windows->assess(package, offer, previous);
    return verdict;
  }
  packages::PackageStatus close_processes() override {
    if (windows) return windows->close_processes();
    note("close-msix");
    return {};
  }
  packages::PackageResult<packages::MsixSideloadReport> sideload(const std::filesystem::path& package,
                                                                 std::string_view moniker) override {
    if (windows) return windows->sideload(package, moniker);
    note("sideload");
    if (during_sideload) during_sideload();
    if (!sideloaded) return packages::MsixSideloadReport{false, refusal, std::nullopt, false, std::nullopt};
    registered = sideloaded;
    return packages::MsixSideloadReport{true, "ok", std::nullopt, false, std::nullopt};
  }
  wrenlow::chatgpt::MsixHealthVerdict check_health() override { return windows ? windows->check_health() : health; }
  Removal remove_packages() override { return windows ? windows->remove_packages() : removal("remove-all"); }
  Removal remove_package(std::string_view name) override {
    return windows ? windows->remove_package(name) : removal("remove " + std::string(name));
  }

 private:
  void note(std::string step) {
    if (before_note) before_note();
    if (log) log->push_back(std::move(step));
  }
  Removal removal(std::string step) {
    note(std::move(step));
    RemovalAnswer next = last_removal;
    if (!removals.empty()) {
      next = removals.front();
      removals.pop_front();
    }
    if (next.unregisters) registered.reset();
    return next.answer;
  }
};

}  // namespace wrenlow_test
