/*
 * Checks a sync's arguments, then runs the sync or scan through SyncSteps, which does the actual
 * reading and storing.
 */
#include "sync/sync_job.h"

#include "core/parse_generations.h"
#include "core/watched_sources.h"
#include "store/bindings.h"
#include "store/metadata_db.h"
#include "sync/source_identity.h"
#include "sync/source_units.h"
#include "sync/store_sync_steps.h"

namespace qc::sync {

Status check_sync_arguments(const SourceScope& scope, const std::optional<std::string>& destination_project_id) {
  // An absent destination passes; only a given one is measured.
  if (!source_scope_within_limits(scope)) return fail(kScopeExceedsLimits);
  // The same refusal, in the same words, as the store's own check when it rebinds the source.
  if (destination_project_id && !store::project_id_within_limits(*destination_project_id)) {
    return fail(store::StoreError::invalid_value(store::kProjectIdExceedsLimits).text());
  }
  return {};
}

Result<SyncResult> run_sync_job(App& app, SyncSteps& steps, SyncJobInput input) {
  AppState& state = app.state();

  std::uint64_t generation = 0;
  {
    auto guard = account_transition_guard(state, input.transition_epoch);
    if (!guard) return std::move(guard).take_error();
    // Drawn before the read starts, so the number reflects when this job began: if job A draws
    // first and B draws during A's read, A is the stale one even if it finishes last.
    generation = next_parse_generation(input.project_path);
  }

  auto read = steps.read_source_units(input.project_path, input.source_scope);
  if (!read) return std::move(read).take_error();

  // This guard is held to the end of the function, covering both the error events and the
  // recording.
  auto guard = account_transition_guard(state, input.transition_epoch);
  if (!guard) return std::move(guard).take_error();
  // The events go out before recording, so they are sent even if the snapshot then turns out stale
  // or fails.
  for (const auto& unit : read->unreadable_units) {
    emit_watcher_error(app, input.project_path, unit.code, unit.message, input.transition_epoch);
  }
  return steps.record_sync_snapshot(state, *read, input.project_path, generation, input.source_scope,
                                    input.destination_project_id, input.retry_now);
}

Result<ScanStatus> run_scan_job(App& app, SyncSteps& steps, const std::string& project_path) {
  // A scan draws no generation and checks no epoch, so it cannot make a running sync stale.
  return steps.scan_source_for_changes(app.state().db, project_path);
}

}  // namespace qc::sync
