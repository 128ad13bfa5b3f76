#pragma once
// Clock seam of the watch loops. Every timing of a watch (quiet periods, settling, retries, signal
// flushes, the pause between passes) reads time and sleeps only through this interface, so tests
// drive a loop in virtual time with FakeClock instead of sleeping.
#include <chrono>
#include <functional>
#include <mutex>

namespace qc::watch {

using SteadyInstant = std::chrono::steady_clock::time_point;  // monotonic: intervals only
using WallTime = std::chrono::system_clock::time_point;       // timestamps, modification times
using Nanos = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyInstant steady_now() = 0;
  virtual WallTime wall_now() = 0;
  virtual void sleep_for(Nanos duration) = 0;
};

// The machine's clocks. Stateless; one instance may serve every thread.
class SystemClock final : public Clock {
 public:
  SteadyInstant steady_now() override;
  WallTime wall_now() override;
  void sleep_for(Nanos duration) override;
};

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

  void advance(Nanos duration);      // both clocks
  void set_wall(WallTime wall);      // wall clock only (steps, clocks before 1970)
  Nanos total_slept() const;         // sum of every sleep_for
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

}  // namespace qc::watch
