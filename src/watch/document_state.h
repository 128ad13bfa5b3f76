#pragma once
// What a watch loop knows of one watched document between passes: where its settling stands, the
// digest it was last read with, a failed read waiting for its next attempt, and how long it has
// been unsettled. Kept in one record, so a loop's step reads as that record's story, and a
// document forgotten is one record cleared rather than several maps erased by hand.
#include <cstdint>
#include <optional>
#include <string>

#include "env/clock.h"
#include "env/file_system.h"
#include "watch/retry.h"
#include "watch/settle.h"

namespace qc::watch {

struct DocumentState {
  FileObservation observation;              // a default one is reset: the next look starts anew
  std::optional<std::string> digest;        // of the content last read
  RetryRecord retry;                        // a failed read held until its next attempt
  std::optional<UnsettledEntry> unsettled;  // the spell it has been seen changing, for partial_write

  // Whether it may be read at `now`: no failed read holds it until later.
  bool due(SteadyInstant now) const { return retry_due(retry, now); }

  // The settle rule over this pass's look at the file. While it is still changing the spell is
  // counted towards a partial write; once settled, the spell ends.
  bool settled(std::uint64_t size, ModTime modified, SteadyInstant now, WatchSignalCounters& counters) {
    if (!settle_step(observation, size, modified, now)) {
      watch_state_entry(counters, unsettled, now);
      return false;
    }
    unsettled.reset();
    return true;
  }

  // True, keeping the digest, when the content read is not the one last read.
  bool content_changed(const std::string& read_digest) { return content_hash_changed(digest, read_digest); }

  // What to do with a failed read of the settled file; a retry is held in the record.
  ReadFailureDecision read_failed(const FsError& error, SteadyInstant now, RetryJitter& jitter) {
    return decide_read_failure(retry, error, now, jitter);
  }
};

}  // namespace qc::watch
