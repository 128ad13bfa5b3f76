#include "sync/sync_snapshot.h"

#include <unordered_set>

#include "common/log.h"
#include "common/log_safe.h"
#include "core/json_forms.h"
#include "core/parse_generations.h"
#include "readers/ids.h"
#include "store/metadata_db.h"
#include "store/source_scope.h"
#include "store/sources.h"
#include "sync/display_name.h"
#include "sync/source_identity.h"
#include "sync/source_units.h"
#include "sync/sync_completion.h"
#include "sync/unit_diff.h"

namespace qc::sync {

namespace {

inline constexpr const char* kIdentityChoiceRequired = "identity_choice_required";

// The answer of an overtaken sync: what the store holds now, none of this read's changes.
Result<SyncResult> stale_result(store::MetadataDb& db, const IdentityEnv& env, const ParsedSource& read,
                                const std::string& project_path, std::uint64_t generation) {
  if (log_enabled()) {
    log_record(LogLevel::Warn, kSyncLogTarget,
               "event=sync.stale_parse_generation generation=" + std::to_string(generation) +
                   " project=" + path_log_tag(project_path));
  }
  auto status = current_sync_status(db);
  if (!status) return std::move(status).take_error();
  SyncResult result;
  result.source_id = resolve_source_id(db, project_path, env).source_id;
  result.status = std::move(*status);
  result.unreadable_units = read.unreadable_units;
  result.set_aside_units = read.set_aside_units;
  return result;
}

// Runs the diff in one transaction. The transaction is rolled back after any failure inside it,
// a failed COMMIT included, whenever the connection is still inside one: a transaction left open
// would swallow the writes of every later command and be lost at exit.
Result<UnitDiff> record_diff(store::MetadataDb& db, const UnitDiffInput& input) {
  auto tx = store::Transaction::begin(db, store::TransactionKind::Plain);
  if (!tx) return fail(tx.error().text());
  auto diff = queue_unit_changes(db, input);
  if (!diff) {
    tx->rollback();
    return diff;
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error().text());
  return diff;
}

}  // namespace

std::string scope_text(const SourceScope& scope) { return serialize_source_scope(scope); }

Result<SyncResult> record_sync_snapshot(AppState& state, const IdentityEnv& env, const ParsedSource& read,
                                        const std::string& project_path, std::uint64_t generation,
                                        const SourceScope& scope,
                                        const std::optional<std::string>& destination_project_id, bool retry_now) {
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  store::MetadataDb& db = store->db();
  if (!source_scope_within_limits(scope)) return fail(kScopeExceedsLimits);

  if (current_parse_generation(project_path) != generation)
    return stale_result(db, env, read, project_path, generation);

  if (find_identity_conflict(db, project_path, env)) return fail(kIdentityChoiceRequired);
  const auto resolved = resolve_source_id(db, project_path, env);

  UnitDiffInput input;
  input.destination_project_id = destination_project_id;
  input.source_id = resolved.source_id;
  input.units = read.units;
  input.scope = scope;
  input.scope_text = scope_text(scope);
  input.unreadable_count = read.unreadable_units.size();
  input.partial = read.partial;
  input.platform = platform_of_path(project_path);
  input.retry_now = retry_now;

  store::SourceUpsert source;
  source.id = input.source_id;
  source.platform = input.platform;
  source.canonical_path = project_path;
  source.display_name = display_name_of_path(project_path);
  source.fingerprint = resolved.identity;
  // Written on its own, before the diff's transaction: the source stays linked even when the
  // recording then fails.
  if (auto upserted = store::upsert_source(db, source); !upserted) return fail(upserted.error().text());

  input.retained_ids.reserve(read.units.size() + read.unreadable_units.size() + scope.excluded_unit_ids.size());
  for (const auto& unit : read.units) input.retained_ids.insert(unit.external_id);
  for (const auto& unit : read.unreadable_units) input.retained_ids.insert(unit.external_id);
  for (const auto& id : scope.excluded_unit_ids) input.retained_ids.insert(id);

  auto diff = record_diff(db, input);
  if (!diff) return std::move(diff).take_error();

  // With nothing to upload the new scope is in force at once; otherwise it waits for the web
  // interface to report the upload accepted.
  if (diff->changed_units.empty()) {
    if (auto promoted = store::promote_pending_scope(db, input.source_id); !promoted) {
      return fail(promoted.error().text());
    }
  }
  auto status = current_sync_status(db);
  if (!status) return std::move(status).take_error();

  SyncResult result;
  result.source_id = input.source_id;
  result.accepted_unit_hashes = std::move(diff->accepted_unit_hashes);
  result.status = std::move(*status);
  result.changed_units = std::move(diff->changed_units);
  result.unreadable_units = read.unreadable_units;
  result.unreadable_units.insert(result.unreadable_units.end(), std::make_move_iterator(diff->held_units.begin()),
                                 std::make_move_iterator(diff->held_units.end()));
  result.set_aside_units = read.set_aside_units;
  result.waiting_units = std::move(diff->waiting_units);
  return result;
}

}  // namespace qc::sync
