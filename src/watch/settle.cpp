/*
 * Tells the watch loops when a file has stopped changing, whether its content is new, and which
 * conflicted duplicates or long unsettled spells are worth noting. The records belong to the
 * caller, and time comes in as an argument, so one pass can judge its files by a single instant.
 */
#include "watch/settle.h"

#include "common/utf8.h"
#include "watch/location.h"

namespace qc::watch {

Nanos saturating_elapsed(SteadyInstant from, SteadyInstant now) {
  return now > from ? std::chrono::duration_cast<Nanos>(now - from) : Nanos::zero();
}

bool settle_step(FileObservation& record, std::uint64_t size, ModTime modified, SteadyInstant now) {
  if (!record.since || record.size != size || record.modified != modified) {
    // Time counts from the look that first saw these values: seen at 0 ms and unchanged, a file is
    // settled at 1500 ms, but a new size seen at 1400 ms moves that to 2900 ms.
    record = FileObservation{size, modified, now};
    return false;
  }
  return saturating_elapsed(*record.since, now) >= kSettleTime;
}

bool content_hash_changed(std::optional<std::string>& last, const std::string& hash) {
  if (last && *last == hash) return false;
  last = hash;
  return true;
}

bool is_new_conflict_duplicate(ConflictMemory& memory, const std::filesystem::path& path, const FileSystem& fs) {
  const std::string name = path.filename().native();
  if (name.empty() || !utf8_valid(name)) return false;
  if (!is_conflicted_copy_name(name)) return false;
  if (!memory.paths.insert(path).second) return false;
  memory.order.push_back(path);
  if (memory.paths.size() > kConflictMemoryLimit) {
    // Forgetting duplicates that are gone first keeps live ones from being reported twice.
    std::deque<std::filesystem::path> kept;
    for (auto& p : memory.order) {
      if (fs.stat(p).ok()) {
        kept.push_back(std::move(p));
      } else {
        memory.paths.erase(p);
      }
    }
    memory.order = std::move(kept);
    // With all 257 still on disk the oldest goes and 256 stay. The set entry is erased first, as
    // it is looked up through the queue's front.
    while (memory.paths.size() > kConflictMemoryLimit && !memory.order.empty()) {
      memory.paths.erase(memory.order.front());
      memory.order.pop_front();
    }
  }
  return true;
}

void watch_state_entry(WatchSignalCounters& counters, std::optional<UnsettledEntry>& spell, SteadyInstant now) {
  if (!spell) spell = UnsettledEntry{now, false};
  if (spell->counted) return;
  if (saturating_elapsed(spell->first_unsettled, now) >= kPartialWriteAfter) {
    spell->counted = true;
    ++counters.partial_write;
  }
}

}  // namespace qc::watch
