#include "platform/internal/msix_activation.h"

namespace wrenlow::platform::internal {

Result<std::uint32_t, MsixActivationFailure> activate_natively(const std::string&, const std::string&) {
  return err(MsixActivationFailure{MsixActivationFailure::Step::CreateManager,
                                   "packaged apps cannot be activated on this system"});
}

}  // namespace wrenlow::platform::internal
