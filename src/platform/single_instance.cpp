// Claiming the name or handing over to its holder, the same on every system; how a name is held and
// reached is the system's (internal/single_instance.h).
#include "platform/single_instance.h"

#include <chrono>
#include <thread>

#include "platform/internal/single_instance.h"

namespace wrenlow::platform {

Result<InstanceClaim> claim_single_instance(std::string_view name, const HandOver& mine, OnHandOver on_second) {
  Result<std::unique_ptr<internal::InstancePlace>> place = internal::instance_place(name);
  if (!place) return err("single instance: " + place.error());
  // A start that finds the name taken but nobody accepting (the other one is just ending, or just
  // starting) tries again for a moment before giving up.
  for (int attempt = 0; attempt < 50; ++attempt) {
    Result<std::unique_ptr<InstanceGuard>> guard = (*place)->hold(on_second);
    if (!guard) return err("single instance: " + guard.error());
    if (*guard) {
      InstanceClaim claim;
      claim.guard = std::move(guard).value();
      return claim;
    }
    switch ((*place)->hand_over(mine)) {
      case internal::Handed::Yes:
        return InstanceClaim{nullptr, true};
      case internal::Handed::Refused:
        return err("single instance: the running instance did not take the hand-over");
      case internal::Handed::NobodyListening:
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
    }
  }
  return err("single instance: the name stays taken but nobody answers");
}

void InstanceGuard::release() {
  if (state_) internal::release_instance(*state_);
}

}  // namespace wrenlow::platform
