#pragma once
// Clock seam of the watch loops. Every timing of a watch (quiet periods, settling, retries, signal
// flushes, the pause between passes) reads time and sleeps only through this interface, so tests
// drive a loop in virtual time with a fake clock (testing/fake_clock.h) instead of sleeping.
#include <chrono>
#include <functional>
#include <mutex>

namespace qc {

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

}  // namespace qc
