// Starting a packaged app by its application user model id with a command line. (On Windows: COM's
// ApplicationActivationManager.) Other systems have none: there activation fails.
#pragma once

#include <cstdint>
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

}  // namespace wrenlow::platform
