/*
 * Keeps a steady time and a wall time behind one mutex. Sleeping and advancing shift both by the
 * same amount, while setting the wall time leaves the steady one alone, so a test can step one
 * against the other.
 */
#include "testing/fake_clock.h"

namespace qc::testing {

// The steady origin is an hour in, so that instants "before" a test's first reading still exist.
FakeClock::FakeClock(WallTime wall_start) : steady_(SteadyInstant(std::chrono::hours(1))), wall_(wall_start) {}

SteadyInstant FakeClock::steady_now() {
  std::lock_guard lock(mutex_);
  return steady_;
}

WallTime FakeClock::wall_now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

void FakeClock::sleep_for(Nanos duration) {
  std::function<void(Nanos)> hook;
  {
    std::lock_guard lock(mutex_);
    // A zero or negative pause moves neither clock, yet it still counts as a sleep and still
    // reaches the hook.
    if (duration > Nanos::zero()) {
      steady_ += duration;
      wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
      slept_ += duration;
    }
    ++sleeps_;
    // Copied under the lock but run after it is released, so the hook can read or advance this
    // clock without deadlocking.
    hook = hook_;
  }
  if (hook) hook(duration);
}

void FakeClock::advance(Nanos duration) {
  std::lock_guard lock(mutex_);
  steady_ += duration;
  wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
}

void FakeClock::set_wall(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

Nanos FakeClock::total_slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

int FakeClock::sleep_count() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeClock::set_sleep_hook(std::function<void(Nanos)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

}  // namespace qc::testing
