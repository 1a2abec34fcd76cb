#include "base/clock.h"

#include <thread>

namespace wrenlow {
namespace {

class SystemClock final : public Clock {
 public:
  MonotonicTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// Away from the clocks' epochs so that subtracting a few minutes in a test stays meaningful.
ManualClock::ManualClock()
    : monotonic_(std::chrono::hours(24)), wall_(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1)) {}

MonotonicTime ManualClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::sleep_for(Duration duration) {
  if (duration < Duration::zero()) duration = Duration::zero();
  SleepHook hook;
  {
    std::lock_guard lock(mutex_);
    monotonic_ += duration;
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
    sleeps_.push_back(duration);
    hook = hook_;
  }
  if (hook) hook(duration);
}

void ManualClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  monotonic_ += duration;
  wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
}

void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

void ManualClock::on_sleep(SleepHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<Duration> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace wrenlow
