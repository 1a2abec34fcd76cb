// COM's activation of a packaged app as the launch sees it, played in memory: every activation is
// noted with its id and command line, then answered with a process number or with the failure of
// one of its steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packages/launch.h"
#include "platform/msix_activation.h"

namespace wrenlow_test {

class FakeMsixActivation {
 public:
  // The application user model ids and command lines, in the order they were activated.
  std::vector<std::pair<std::string, std::string>> activations;
  // Set: every activation fails with it; else it answers `pid`.
  std::optional<wrenlow::platform::MsixActivationFailure> failure;
  std::uint32_t pid = 4242;

  // The activation to put into the launch's steps; it must not outlive this object.
  wrenlow::packages::PackagedAppActivation activation() {
    return [this](const std::string& id, const std::string& arguments)
               -> wrenlow::Result<std::uint32_t, wrenlow::platform::MsixActivationFailure> {
      activations.emplace_back(id, arguments);
      if (failure) return wrenlow::err(*failure);
      return pid;
    };
  }
};

}  // namespace wrenlow_test
