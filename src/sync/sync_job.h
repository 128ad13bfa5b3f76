#pragma once
// The blocking jobs of `sync_to_quenbrix` and `scan_source_for_changes`, and the wrapper's
// argument checks.
//
// The sync job holds the account-transition lock twice and never while it reads: it draws a parse
// generation under the lock, lets it go, reads, takes it again under the same epoch, sends one
// "watcher:error" per unreadable unit and records. An account transition during the read makes
// the second take fail ("stale account transition"); a newer sync or a source removal drawn
// meanwhile makes the recording answer the stale result.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/records.h"
#include "core/state.h"
#include "sync/sync_records.h"

namespace qc::sync {

// The reading and recording steps the jobs run, so that tests can hold a read at a gate or stand
// in for the store; the program's own are in sync/store_sync_steps.h.
class SyncSteps {
 public:
  virtual ~SyncSteps() = default;

  // Reads the manuscript into units. Takes no lock; may run on several threads at once.
  virtual Result<ParsedSource> read_source_units(const std::string& project_path, const SourceScope& scope) = 0;

  // Records one read, called with the account-transition lock held: takes the store lock, answers
  // the stale result when `generation` is no longer current_parse_generation(project_path), and
  // otherwise records the read in the store.
  virtual Result<SyncResult> record_sync_snapshot(AppState& state, const ParsedSource& read,
                                                  const std::string& project_path, std::uint64_t generation,
                                                  const SourceScope& scope,
                                                  const std::optional<std::string>& destination_project_id,
                                                  bool retry_now) = 0;

  // Compares a fresh read with the stored hashes; takes the store lock itself and no other.
  virtual Result<ScanStatus> scan_source_for_changes(Guarded<StoreSlot>& db, const std::string& project_path) = 0;
};

// The wrapper's checks before the job starts, scope first.
Status check_sync_arguments(const SourceScope& scope, const std::optional<std::string>& destination_project_id);

struct SyncJobInput {
  std::string project_path;
  SourceScope source_scope;
  std::optional<std::string> destination_project_id;
  std::uint64_t transition_epoch = 0;
  bool retry_now = false;  // the writer asked: units in back-off are sent now
};

Result<SyncResult> run_sync_job(App& app, SyncSteps& steps, SyncJobInput input);
Result<ScanStatus> run_scan_job(App& app, SyncSteps& steps, const std::string& project_path);

}  // namespace qc::sync
