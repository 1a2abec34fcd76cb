// The system's side of platform/single_instance.cpp: where the instances of one name meet, taking
// the name, handing over to its holder, and ending the holder's listener. Private to src/platform:
// each system's body defines these.
#pragma once

#include <memory>
#include <string_view>

#include "platform/single_instance.h"

namespace wrenlow::platform::internal {

enum class Handed { Yes, NobodyListening, Refused };

class InstancePlace {
 public:
  virtual ~InstancePlace() = default;
  // Takes the name: the guard, its listener started with `on_second`, when this process now holds
  // it; none (and `on_second` left as it is) when another one does; the system's text when taking
  // failed.
  virtual Result<std::unique_ptr<InstanceGuard>> hold(OnHandOver& on_second) = 0;
  // Hands `mine` to the process that holds the name and waits for its acknowledgement.
  virtual Handed hand_over(const HandOver& mine) = 0;
};

// Where this user's instances of `name` meet; the system's text when that cannot be known.
Result<std::unique_ptr<InstancePlace>> instance_place(std::string_view name);

// Ends the listener (waiting for a hand-over being delivered) and frees the name, once.
void release_instance(InstanceGuard::State& state);

}  // namespace wrenlow::platform::internal
