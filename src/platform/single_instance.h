// One desktop instance per user and name. The first start claims the name and listens; a later
// start finds it taken, hands its arguments and working directory to the running instance, waits
// until that one has acknowledged them, and is then told to end. Only the same user can hand over
// or be handed to: both ends check who the other one is.
//
// On this platform the name is an abstract Unix socket (no file on disk, gone with the last
// descriptor) keyed by the name and the user id, and both ends check the peer's credentials.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenlow::platform {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The running instance's hold on the name, until it is released or destroyed.
class InstanceGuard {
 public:
  struct State;  // the platform's own
  explicit InstanceGuard(std::unique_ptr<State> state);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Stops listening and frees the name (a restart does this before it starts the next process).
  // Waits for a hand-over being delivered right now. Safe to call more than once.
  void release();

 private:
  std::unique_ptr<State> state_;
};

// Called on the listener's own thread, once for each later start, after it was acknowledged.
using OnHandOver = std::function<void(HandOver)>;

// Either this process is now the running instance (`guard` set) or it handed over to the running
// one (`handed_over`).
struct InstanceClaim {
  std::unique_ptr<InstanceGuard> guard;
  bool handed_over = false;
};

Result<InstanceClaim> claim_single_instance(std::string_view name, const HandOver& mine, OnHandOver on_second);

// The hand-over's bytes between the two processes (exposed for tests): a 4-byte little-endian
// count, then each text as a 4-byte little-endian length and its bytes, the working directory last.
std::string encode_hand_over(const HandOver& h);
Result<HandOver> decode_hand_over(std::string_view bytes);

}  // namespace wrenlow::platform
