/*
 * Checks a sync's arguments and runs the sync and scan jobs, leaving the reading and recording to
 * SyncServices. run_sync_job does not test the limits itself, so check_sync_arguments has to come
 * first. Errors from the guard, the read and the recording go up to the caller unchanged.
 */
#include "core/sync_jobs.h"

#include "common/utf8.h"
#include "core/parse_generations.h"
#include "core/watched_sources.h"
#include "store/metadata_db.h"

namespace qc {

namespace {

// Both ends are included, and text that utf8_length cannot count is refused. Characters count, not
// bytes: 256 two-byte letters take 512 bytes and still pass a maximum of 256.
bool length_between(const std::string& text, std::size_t min, std::size_t max) {
  const auto n = utf8_length(text);
  return n && *n >= min && *n <= max;
}

}  // namespace

bool source_scope_within_limits(const SourceScope& scope) {
  if (scope.excluded_unit_ids.size() > 500) return false;
  for (const auto& id : scope.excluded_unit_ids) {
    if (!length_between(id, 1, 256)) return false;
  }
  return true;
}

bool destination_project_id_within_limits(const std::optional<std::string>& project_id) {
  return !project_id || length_between(*project_id, 1, 200);
}

Status check_sync_arguments(const SourceScope& scope, const std::optional<std::string>& destination_project_id) {
  if (!source_scope_within_limits(scope)) return fail(kScopeExceedsLimits);
  // The same refusal, in the same words, as the store's own check when it rebinds the source.
  if (!destination_project_id_within_limits(destination_project_id)) {
    return fail(store::StoreError::invalid_value(kProjectIdExceedsLimits).text());
  }
  return {};
}

Result<SyncResult> run_sync_job(App& app, SyncServices& services, SyncJobInput input) {
  AppState& state = app.state();

  std::uint64_t generation = 0;
  {
    auto guard = account_transition_guard(state, input.transition_epoch);
    if (!guard) return std::move(guard).take_error();
    // Drawn before the read so that a later sync of the same path outdates this one, even if it
    // finishes first: with 7 drawn here and 8 by the newer job, recording 7 answers the stale
    // result.
    generation = next_parse_generation(input.project_path);
  }

  auto read = services.read_source_units(input.project_path, input.source_scope);
  if (!read) return std::move(read).take_error();

  auto guard = account_transition_guard(state, input.transition_epoch);
  if (!guard) return std::move(guard).take_error();
  // Unreadable units do not stop the job; the read is still recorded after their events.
  for (const auto& unit : read->unreadable_units) {
    emit_watcher_error(app, input.project_path, unit.code, unit.message, input.transition_epoch);
  }
  // The guard lives until this returns, so the store lock taken inside comes second, as the lock
  // order demands.
  return services.record_sync_snapshot(state, *read, input.project_path, generation, input.source_scope,
                                       input.destination_project_id);
}

Result<ScanStatus> run_scan_job(App& app, SyncServices& services, const std::string& project_path) {
  return services.scan_source_for_changes(app.state().db, project_path);
}

}  // namespace qc
