// Starting a packaged app by its application user model id with a command line. (On Windows: COM's
// ApplicationActivationManager.) This system has none: activation fails, unless a test has put a
// stand-in in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"

namespace wrenlow::platform {

struct MsixActivationFailure {
  // Which step failed; each has its own text in the caller's messages.
  enum class Step { InitializeCom, CreateManager, Activate };
  Step step = Step::CreateManager;
  std::string text;
};

// Answers the started process's number.
Result<std::uint32_t, MsixActivationFailure> activate_packaged_app(const std::string& app_user_model_id,
                                                                   const std::string& arguments);

// A test's stand-in for activation (an empty one removes it); returns the one it replaces.
using MsixActivationDouble =
    std::function<Result<std::uint32_t, MsixActivationFailure>(const std::string&, const std::string&)>;
MsixActivationDouble set_msix_activation_double(MsixActivationDouble stand_in);

}  // namespace wrenlow::platform
