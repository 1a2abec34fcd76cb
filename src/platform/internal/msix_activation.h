// The system's own activation of a packaged app, under the test's stand-in that
// platform/msix_activation.cpp puts first. Private to src/platform: each system's body defines it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/msix_activation.h"

namespace wrenlow::platform::internal {

Result<std::uint32_t, MsixActivationFailure> activate_natively(const std::string& app_user_model_id,
                                                               const std::string& arguments);

}  // namespace wrenlow::platform::internal
