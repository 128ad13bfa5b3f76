#include "sync/sync_completion.h"

#include "readers/ids.h"
#include "store/source_scope.h"
#include "store/sync_operations.h"
#include "store/sync_status.h"
#include "sync/source_identity.h"

namespace qc::sync {

Result<SyncStatus> current_sync_status(store::MetadataDb& db) {
  auto status = store::read_sync_status(db);
  if (!status) return fail(status.error().text());
  return SyncStatus{status->syncing, std::move(status->last_synced_at), std::move(status->error)};
}

Result<SyncStatus> mark_sync_complete(AppState& state, const IdentityEnv& env, const SyncCompletion& completion) {
  auto guard = account_transition_guard(state, completion.transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  store::MetadataDb& db = store->db();

  const std::string source_id = resolve_source_id(db, completion.project_path, env).source_id;
  std::vector<std::string> failed;
  failed.reserve(completion.failed_unit_ids.size());
  for (const auto& external_id : completion.failed_unit_ids) failed.push_back(join_id_parts(source_id, external_id));

  if (completion.accepted) {
    // The pending operations of the source are those the last recorded sync listed (each sync
    // supersedes what the one before left pending), so this accepts the batch that sync
    // answered and nothing older. The web interface keeps one sync per path in flight: a second
    // sync recorded before this report would have its operations accepted unseen.
    if (auto done = store::complete_sync_batch(db, source_id, failed); !done) return fail(done.error().text());
    if (auto promoted = store::promote_pending_scope(db, source_id); !promoted) return fail(promoted.error().text());
  } else {
    const std::string code = completion.error.value_or(kDefaultRejectionCode);
    auto failed_ops = failed.empty() ? store::fail_pending_ops(db, source_id, code)
                                     : store::fail_unit_ops(db, source_id, failed, code);
    if (!failed_ops) return fail(failed_ops.error().text());
  }
  return current_sync_status(db);
}

Result<SyncStatus> get_sync_status(AppState& state) {
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  return current_sync_status(store->db());
}

}  // namespace qc::sync
