#pragma once
// The one piece of shared, mutable application state, and the account-transition guard.
//
// Lock order, for every body that takes more than one of these locks:
//   1. the account-transition lock (through account_transition_guard) comes first;
//   2. then `watchers`, `db` or the parse-generation map, never the transition lock after them;
//   3. with both `db` and the parse-generation map, `db` first;
//   4. nobody waits for the transition lock while holding any of the others.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/result.h"
#include "core/guarded.h"
#include "core/records.h"

namespace qc::store {
class MetadataDb;  // src/store/metadata_db.h
}

namespace qc {

// Texts of the state's locks, answered across the command boundary as they stand.
inline constexpr const char* kTransitionBusy = "account transition busy; try again";
inline constexpr const char* kStaleTransition = "stale account transition";
inline constexpr const char* kEpochExhausted = "account transition epoch exhausted";
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kDbLockPoisoned = "db lock poisoned";
inline constexpr const char* kStoreUnavailable = "local metadata store is unavailable";

// The stop channel of a watcher thread. Its messages carry nothing, so one flag stands for any
// number of them; sending never blocks. The thread tests it at the start of each pass.
class StopChannel {
 public:
  void send();
  bool try_receive() const { return stopped_.load(); }
  // Waits up to `timeout` for a stop message; true when one has arrived.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
};

// The epoch stamped on a watch's events, shared by its registry entry and its thread.
using EpochCell = std::atomic<std::uint64_t>;

// What starting a watch yields.
struct WatchHandle {
  std::shared_ptr<StopChannel> stop_sender;
  std::thread::id thread;  // the watcher thread runs detached; nobody joins it
  std::shared_ptr<EpochCell> epoch_cell;
};

// The value kept per watched path in the `watchers` part.
struct WatcherEntry {
  WatchHandle watch;
  std::string path;
  std::uint64_t owner_epoch = 0;
};

using StoreSlot = std::shared_ptr<store::MetadataDb>;  // empty when the store could not be opened

struct AppState {
  Guarded<std::uint64_t> transition_epoch;  // the account-transition lock
  Guarded<std::unordered_map<std::string, WatcherEntry>> watchers;
  Guarded<StoreSlot> db;
  // What start-up found wrong with the store ("emptied" or "moved_aside"; empty when nothing),
  // until the main window's start-up takes it with the previous run's outcome.
  Guarded<std::string> store_damage;
};

// The held account-transition lock. It frees the lock when dropped.
class AccountTransitionGuard {
 public:
  explicit AccountTransitionGuard(Guarded<std::uint64_t>::Lock lock) : lock_(std::move(lock)) {}
  std::uint64_t epoch() const { return *lock_; }
  void release() { lock_.unlock(); }

 private:
  Guarded<std::uint64_t>::Lock lock_;
};

// Tries the transition lock every 2 ms for at most 2 s; with an expected epoch, fails with
// "stale account transition" unless it is the current one.
Result<AccountTransitionGuard> account_transition_guard(AppState& state,
                                                        std::optional<std::uint64_t> expected_epoch = std::nullopt);

struct AccountTransition {
  std::uint64_t previous_epoch = 0;
  std::uint64_t current_epoch = 0;
};

// Both try the lock once and answer the busy text at once.
Result<AccountTransition> begin_account_transition(AppState& state);
Result<std::uint64_t> get_account_transition_epoch(AppState& state);

// The store part, locked: "db lock poisoned" or "local metadata store is unavailable" otherwise.
// The lock is held for as long as the returned value lives.
class StoreLock {
 public:
  explicit StoreLock(Guarded<StoreSlot>::Lock lock) : lock_(std::move(lock)) {}
  store::MetadataDb& db() { return **lock_; }
  store::MetadataDb* operator->() { return lock_->get(); }
  void release() { lock_.unlock(); }

 private:
  Guarded<StoreSlot>::Lock lock_;
};
Result<StoreLock> lock_store(AppState& state);
Result<StoreLock> lock_store(Guarded<StoreSlot>& db);

}  // namespace qc
