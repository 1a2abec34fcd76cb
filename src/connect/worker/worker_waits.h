// The worker task's waits: a pause raced against the 50 ms stop watch, and one step of a Codex
// turn raced against a short timer (its caller looks at the stop flag after each tick).
#pragma once

#include <chrono>
#include <future>
#include <variant>

#include "base/clock.h"
#include "base/stop.h"
#include "connect/stop_watch.h"

namespace wrenlow::connect {

enum class WaitOutcome { kElapsed, kStopped };
WaitOutcome wait_until_stopped(Duration timer, const StopFlag& stop, Clock& clock = system_clock());

template <class T>
struct TurnDone {
  T result;
};
struct TurnTick {};
template <class T>
using TurnStep = std::variant<TurnDone<T>, TurnTick>;

// Waits up to `timer` for the turn already under way. The same turn is handed in again after a
// tick and goes on where it was; it is never started twice.
template <class T>
TurnStep<T> run_turn_until_stopped(std::future<T>& turn, Duration timer) {
  const auto started = std::chrono::steady_clock::now();
  if (turn.wait_for(timer) != std::future_status::ready) return TurnTick{};
  // The timer may have run out by the time the turn is seen done: either may then be reported.
  if (std::chrono::steady_clock::now() - started >= timer && !draw_first_of_two()) return TurnTick{};
  return TurnDone<T>{turn.get()};
}

}  // namespace wrenlow::connect
