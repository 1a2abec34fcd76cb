#include "connect/worker/worker_waits.h"

namespace wrenlow::connect {

WaitOutcome wait_until_stopped(Duration timer, const StopFlag& stop, Clock& clock) {
  return race_timer_against_stop(timer, stop, kWorkerStopCadence, clock) ? WaitOutcome::kStopped
                                                                         : WaitOutcome::kElapsed;
}

}  // namespace wrenlow::connect
