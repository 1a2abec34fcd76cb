// What a child's handle does the same on every system: moving it, reading its output while it is
// waited for, handing that output over. The system's side is Child::State and its few calls.
#include "platform/process.h"

#include <utility>

#include "platform/internal/process.h"

namespace wrenlow::platform {

namespace internal {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace internal

using internal::remaining_ms;

// A handle moved from has no state; its calls answer as those of a handle without a child. (The
// constructors, which need the system's state whole, are the system's.)
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) state_.swap(other.state_);
  return *this;
}

Result<ExitStatus> Child::wait() {
  for (;;) {
    WRENLOW_TRY(auto state, try_wait());
    if (state) return *state;
    if (pipes_open()) {
      WRENLOW_TRY_STATUS(drain_for(std::chrono::milliseconds(10)));
      continue;
    }
    WRENLOW_TRY_STATUS(reap_blocking());
  }
}

Status<> Child::drain_for(std::chrono::milliseconds period) {
  if (!state_) return err(internal::no_child_text());
  auto deadline = std::chrono::steady_clock::now() + period;
  for (int left = remaining_ms(deadline); left > 0; left = remaining_ms(deadline)) {
    WRENLOW_TRY(int ready, poll_pipes(left));
    (void)ready;
  }
  return {};
}

Result<bool> Child::drain_until(std::chrono::steady_clock::time_point deadline) {
  if (!state_) return true;
  while (pipes_open()) {
    int left = remaining_ms(deadline);
    WRENLOW_TRY(int ready, poll_pipes(left));
    if (ready == 0 && left == 0) return false;
  }
  return true;
}

std::string Child::take_stdout() {
  std::string* buffer = output_buffer(true);
  return buffer ? std::exchange(*buffer, std::string()) : std::string();
}
std::string Child::take_stderr() {
  std::string* buffer = output_buffer(false);
  return buffer ? std::exchange(*buffer, std::string()) : std::string();
}

ChildOutputPipe Child::take_stdout_pipe() { return hand_over_pipe(true); }
ChildOutputPipe Child::take_stderr_pipe() { return hand_over_pipe(false); }

ChildOutputPipe::ChildOutputPipe() : state_(std::make_unique<State>()) {}
ChildOutputPipe::ChildOutputPipe(ChildOutputPipe&& other) noexcept : state_(std::move(other.state_)) {}
ChildOutputPipe::~ChildOutputPipe() = default;

std::string* ChildOutputPipe::pending_output() { return state_ ? &state_->pending : nullptr; }

ChildOutputPipe& ChildOutputPipe::operator=(ChildOutputPipe&& other) noexcept {
  if (this != &other) state_.swap(other.state_);
  return *this;
}

Result<ChildOutputPipe::ReadState> ChildOutputPipe::read_until(std::string& out,
                                                               std::chrono::steady_clock::time_point deadline) {
  std::string* pending = pending_output();
  if (!pending) return ReadState::End;
  if (!pending->empty()) {
    out += std::exchange(*pending, std::string());
    return ReadState::Data;
  }
  return read_from_pipe(out, deadline);
}

}  // namespace wrenlow::platform
