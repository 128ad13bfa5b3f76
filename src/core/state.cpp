/*
 * Implements a stop signal that wakes its waiters, and locked access to the transition epoch and
 * the store. The epoch functions try the lock and answer busy instead of blocking, though the
 * guard retries for about two seconds. Poison is checked before a locked value is used.
 */
#include "core/state.h"

#include <limits>

namespace qc {

void StopChannel::send() {
  {
    // Setting the flag under the mutex keeps a waiter that has just tested it from going to sleep
    // after the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.store(true);
  }
  cv_.notify_all();
}

bool StopChannel::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns true once stopped, at once if that has already happened, and false on timeout.
  return cv_.wait_for(lock, timeout, [&] { return stopped_.load(); });
}

Result<AccountTransitionGuard> account_transition_guard(AppState& state, std::optional<std::uint64_t> expected_epoch) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  auto lock = state.transition_epoch.try_lock();
  while (!lock) {
    if (Clock::now() >= deadline) return fail(kTransitionBusy);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lock = state.transition_epoch.try_lock();
  }
  if (lock->poisoned()) return fail(kPoisonedLock);
  // Compared while the lock is held, and that same lock then moves into the guard.
  if (expected_epoch && *expected_epoch != **lock) return fail(kStaleTransition);
  return AccountTransitionGuard(std::move(*lock));
}

Result<AccountTransition> begin_account_transition(AppState& state) {
  auto lock = state.transition_epoch.try_lock();
  if (!lock) return fail(kTransitionBusy);
  if (lock->poisoned()) return fail(kPoisonedLock);
  std::uint64_t& epoch = **lock;
  // At the maximum, adding one would wrap to 0 and repeat old epochs.
  if (epoch == std::numeric_limits<std::uint64_t>::max()) return fail(kEpochExhausted);
  AccountTransition transition{epoch, epoch + 1};
  epoch = transition.current_epoch;
  return transition;
}

Result<std::uint64_t> get_account_transition_epoch(AppState& state) {
  auto lock = state.transition_epoch.try_lock();
  if (!lock) return fail(kTransitionBusy);
  if (lock->poisoned()) return fail(kPoisonedLock);
  return **lock;
}

Result<StoreLock> lock_store(AppState& state) { return lock_store(state.db); }

Result<StoreLock> lock_store(Guarded<StoreSlot>& db) {
  auto lock = db.lock();
  if (lock.poisoned()) return fail(kDbLockPoisoned);
  if (!*lock) return fail(kStoreUnavailable);
  return StoreLock(std::move(lock));
}

}  // namespace qc
