// The cadences at which the bridge's and the worker's waits look at their stop flag, and the race
// of a timer against a stop.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/stop.h"

namespace wrenlow::connect {

inline constexpr std::chrono::milliseconds kBridgeStopCadence{100};
inline constexpr std::chrono::milliseconds kWorkerStopCadence{50};

// Races `timer` against a stop watch of `cadence`: true when the stop won.
bool race_timer_against_stop(Duration timer, const StopFlag& stop, Duration cadence, Clock& clock);

}  // namespace wrenlow::connect
