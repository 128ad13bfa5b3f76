#pragma once
// A clock for tests that moves only when told to.
#include <functional>
#include <mutex>

#include "env/clock.h"

namespace qc::testing {

// Virtual time. sleep_for never blocks: it moves both clocks forward and then calls the sleep
// hook (outside the lock), which is where a test scripts what happens "during" the pause.
// Thread-safe, so a loop may run on its own thread against it.
class FakeClock final : public Clock {
 public:
  // Starts at an arbitrary steady origin and at the given wall time (default 1,765,700,000 s).
  explicit FakeClock(WallTime wall_start = WallTime(std::chrono::seconds(1'765'700'000)));

  SteadyInstant steady_now() override;
  WallTime wall_now() override;
  void sleep_for(Nanos duration) override;

  void advance(Nanos duration);  // both clocks
  void set_wall(WallTime wall);  // wall clock only (steps, clocks before 1970)
  Nanos total_slept() const;     // sum of every sleep_for
  int sleep_count() const;
  void set_sleep_hook(std::function<void(Nanos slept)> hook);

 private:
  mutable std::mutex mutex_;
  SteadyInstant steady_;
  WallTime wall_;
  Nanos slept_{0};
  int sleeps_ = 0;
  std::function<void(Nanos)> hook_;
};

}  // namespace qc::testing
