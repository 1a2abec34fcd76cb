// A test's stand-in goes before the system's own activation, on every system.
#include "platform/msix_activation.h"

#include <mutex>
#include <utility>

#include "platform/internal/msix_activation.h"

namespace wrenlow::platform {
namespace {

std::mutex& double_mutex() {
  static std::mutex m;
  return m;
}
MsixActivationDouble& current_double() {
  static MsixActivationDouble d;
  return d;
}

}  // namespace

Result<std::uint32_t, MsixActivationFailure> activate_packaged_app(const std::string& app_user_model_id,
                                                                   const std::string& arguments) {
  MsixActivationDouble stand_in;
  {
    std::lock_guard lock(double_mutex());
    stand_in = current_double();
  }
  if (stand_in) return stand_in(app_user_model_id, arguments);
  return internal::activate_natively(app_user_model_id, arguments);
}

MsixActivationDouble set_msix_activation_double(MsixActivationDouble stand_in) {
  std::lock_guard lock(double_mutex());
  return std::exchange(current_double(), std::move(stand_in));
}

}  // namespace wrenlow::platform
