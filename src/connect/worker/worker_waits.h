// The worker task's wait: a pause raced against the 50 ms stop watch.
#pragma once

#include "base/clock.h"
#include "base/stop.h"
#include "connect/stop_watch.h"

namespace wrenlow::connect {

enum class WaitOutcome { kElapsed, kStopped };
WaitOutcome wait_until_stopped(Duration timer, const StopFlag& stop, Clock& clock = system_clock());

}  // namespace wrenlow::connect
