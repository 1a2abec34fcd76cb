#include "platform/msix_activation.h"

namespace wrenlow::platform {

Result<std::uint32_t, MsixActivationFailure> activate_packaged_app(const std::string&, const std::string&) {
  return err(MsixActivationFailure{MsixActivationFailure::Step::CreateManager,
                                   "packaged apps cannot be activated on this system"});
}

}  // namespace wrenlow::platform
