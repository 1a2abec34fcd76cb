// Time as the program sees it: a monotonic clock for deadlines, the wall clock for stamps, and a
// sleeper. Code that waits takes a Clock& so tests can drive time by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace wrenlow {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonotonicTime monotonic_now() const = 0;
  virtual WallTime wall_now() const = 0;
  virtual void sleep_for(Duration duration) = 0;
};

// The real clocks and a real sleep.
Clock& system_clock();

// A clock that moves only when told: sleeping advances both clocks by the slept time at once
// and is recorded, so waits run instantly and their slices can be inspected. An optional hook runs
// after each sleep (for example to request a stop after a number of slices). Thread-safe.
class ManualClock final : public Clock {
 public:
  using SleepHook = std::function<void(Duration slept)>;

  ManualClock();
  MonotonicTime monotonic_now() const override;
  WallTime wall_now() const override;
  void sleep_for(Duration duration) override;

  void advance(Duration duration);
  void set_wall(WallTime wall);
  void on_sleep(SleepHook hook);
  std::vector<Duration> sleeps() const;

 private:
  mutable std::mutex mutex_;
  MonotonicTime monotonic_;
  WallTime wall_;
  std::vector<Duration> sleeps_;
  SleepHook hook_;
};

}  // namespace wrenlow
