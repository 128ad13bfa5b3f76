#pragma once
// What each watch loop keeps for settling, change detection, conflicted duplicates and benign
// observations. One instance of each per loop; nothing here is shared between threads.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/digest.h"
#include "env/clock.h"
#include "env/file_system.h"

namespace qc::watch {

using qc::sha256_hex;  // 64 lower-case hex digits of the SHA-256 of the bytes

inline constexpr Nanos kSettleTime = std::chrono::milliseconds(1500);
inline constexpr Nanos kPartialWriteAfter = std::chrono::seconds(30);
inline constexpr std::size_t kConflictMemoryLimit = 256;
// The longest a change waits for its source to fall quiet: a writer whose application saves after
// every short pause in typing never leaves the source quiet for long, and without a bound no save
// would ever be read. Past it, the files that have settled are read all the same.
inline constexpr Nanos kUnreadChangeLimit = std::chrono::seconds(30);

// now - from, zero when the clock reads earlier than `from`.
Nanos saturating_elapsed(SteadyInstant from, SteadyInstant now);

// How long a loop has been waiting to look at what changed: the last event (each one restarts the
// quiet period) and the first change not yet read (which bounds the wait).
struct QuietWait {
  std::optional<SteadyInstant> last_event;
  std::optional<SteadyInstant> first_unread;

  // An event at `at`: never moves the last event backwards.
  void note(SteadyInstant at) {
    if (!last_event || *last_event < at) last_event = at;
    if (!first_unread) first_unread = at;
  }
  // Nothing is pending any more: the next change starts a new wait.
  void reset() { *this = {}; }
  bool pending() const { return last_event.has_value(); }
  // The source has been quiet for `period`, or the first unread change has waited its longest.
  bool over(Nanos period, SteadyInstant now) const {
    if (!last_event) return false;
    return saturating_elapsed(*last_event, now) >= period ||
           (first_unread && saturating_elapsed(*first_unread, now) >= kUnreadChangeLimit);
  }
  // When the wait ends if no further event comes.
  std::optional<SteadyInstant> deadline(Nanos period) const {
    if (!last_event) return std::nullopt;
    SteadyInstant at = *last_event + period;
    if (first_unread && *first_unread + kUnreadChangeLimit < at) at = *first_unread + kUnreadChangeLimit;
    return at;
  }
};

// The settle record of one watched file. A default record (no `since`) is a reset record.
struct FileObservation {
  std::uint64_t size = 0;
  ModTime modified;
  std::optional<SteadyInstant> since;
};

// The settle rule for one file in one pass (`now` is the pass's single instant). A new, changed
// or reset record becomes (size, modified, now) and the file is not settled; unchanged values
// keep the record, and the file is settled once 1.5 s have passed since it was stored.
bool settle_step(FileObservation& record, std::uint64_t size, ModTime modified, SteadyInstant now);

// True, storing the digest, when the file had none or another one; false when it was the same.
bool content_hash_changed(std::optional<std::string>& last, const std::string& hash);

// Conflicted duplicates already reported, at most 256, oldest first in the queue.
struct ConflictMemory {
  std::set<std::filesystem::path> paths;
  std::deque<std::filesystem::path> order;
};

// True exactly once for each new conflicted duplicate (by its last component's name). When the
// memory grows past 256, duplicates that no longer exist on disk are forgotten first, then the
// oldest ones.
bool is_new_conflict_duplicate(ConflictMemory& memory, const std::filesystem::path& path, const FileSystem& fs);

struct UnsettledEntry {
  SteadyInstant first_unsettled;
  bool counted = false;
};

// The benign-observation counters of one loop, flushed by emit_watcher_signals.
struct WatchSignalCounters {
  std::uint64_t partial_write = 0;
  std::uint64_t duplicate_event = 0;
  std::uint64_t source_unit_deleted = 0;
  std::optional<SteadyInstant> last_flush;
};

// Notes that the file is unsettled at `now`, opening its spell when it has none; counts
// partial_write once per unsettled spell when the spell has lasted 30 s. The spell ends (is
// emptied) when the file settles.
void watch_state_entry(WatchSignalCounters& counters, std::optional<UnsettledEntry>& spell, SteadyInstant now);

}  // namespace qc::watch
