#pragma once
// A clock for tests that moves only when told to, whose sleeps block: beside the fake clock, whose
// sleeps return at once, for tests that must hold a thread inside its wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "env/clock.h"

namespace qc::testing {

// Virtual time whose sleeps block until the test has moved the clock past their end, so a
// thread's wait can be ended exactly where the test wants it.
class ManualClock final : public Clock {
 public:
  SteadyInstant steady_now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return steady_;
  }
  WallTime wall_now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
  }
  void sleep_for(Nanos duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = steady_ + duration;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return steady_ >= until; });
    --sleepers_;
  }
  void advance(Nanos duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    steady_ += duration;
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
    cv_.notify_all();
  }
  void set_wall_seconds(std::int64_t seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = WallTime(std::chrono::seconds(seconds));
  }
  // Waits until `n` threads are inside sleep_for.
  bool wait_for_sleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  SteadyInstant steady_{std::chrono::hours(1000)};
  WallTime wall_{std::chrono::seconds(1'765'700'000)};
  int sleepers_ = 0;
};

}  // namespace qc::testing
