/*
 * These commands hold the transition guard and the store lock until they return, so what they look
 * up cannot change before they write. The environment serves to find the stored source behind a
 * path and to read the identity of a path, and the store functions then change the row by source
 * id. The calls that answer a bool use false for a success in which the change was not made.
 */
#include "sync/identity_bodies.h"

#include "common/log_safe.h"
#include "store/identity.h"
#include "store/metadata_db.h"
#include "store/sources.h"

namespace qc::sync {

namespace {

// The guard with the caller's epoch, then the store lock; members in that order so the store
// lock is let go first.
struct Held {
  AccountTransitionGuard guard;
  StoreLock store;
};

// If the store lock fails, the guard already taken is released on return, so an error leaves
// nothing held.
Result<Held> take_locks(AppState& state, std::uint64_t epoch) {
  auto guard = account_transition_guard(state, epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  return Held{std::move(*guard), std::move(*store)};
}

}  // namespace

Result<std::optional<IdentityConflict>> get_identity_conflict(AppState& state, const IdentityEnv& env,
                                                              const std::string& project_path, std::uint64_t epoch) {
  auto held = take_locks(state, epoch);
  if (!held) return std::move(held).take_error();
  auto conflict = find_identity_conflict(held->store.db(), project_path, env);
  if (!conflict) return std::optional<IdentityConflict>();
  return std::optional<IdentityConflict>(IdentityConflict{conflict->stored_path, project_path});
}

Result<bool> resolve_identity_conflict(AppState& state, const IdentityEnv& env, const std::string& project_path,
                                       const std::string& choice, std::uint64_t epoch) {
  auto held = take_locks(state, epoch);
  if (!held) return std::move(held).take_error();
  // Checked after the locks, so a guard or store failure is answered ahead of an unknown choice.
  if (choice != store::kIdentityChoiceReplace && choice != store::kIdentityChoiceSeparate) {
    return fail(kUnknownIdentityChoice);
  }
  store::MetadataDb& db = held->store.db();
  // The conflict is looked up afresh instead of being taken from the caller, as it may have been
  // settled since it was shown. Without one, nothing is written.
  auto conflict = find_identity_conflict(db, project_path, env);
  if (!conflict) return false;
  auto identity = source_identity_of_path(project_path, env);
  if (!identity) return false;
  // Replacing moves the conflicting source's row to this path first; if no row moved, the command
  // ends before a decision is recorded. Keeping the sources separate leaves the row alone and
  // records the decision only.
  if (choice == store::kIdentityChoiceReplace) {
    auto moved = store::relink_source_row(db, conflict->source_id, project_path, *identity);
    if (!moved) return fail(error_kind_or_unknown(moved.error().debug_description()));
    if (!*moved) return false;
  }
  auto put = store::put_identity_decision(db, project_path, *identity, choice);
  if (!put) return fail(error_kind_or_unknown(put.error().debug_description()));
  return true;
}

Result<bool> relink_source(AppState& state, const IdentityEnv& env, const std::string& original_path,
                           const std::string& new_path, std::uint64_t epoch) {
  // Before any lock: an unreadable new path is the writer's mistake, whatever the epoch.
  auto identity = source_identity_of_path(new_path, env);
  if (!identity) return fail(kUnreadableNewPath + new_path);
  auto held = take_locks(state, epoch);
  if (!held) return std::move(held).take_error();
  store::MetadataDb& db = held->store.db();
  // The original path finds the row; the path and identity given to the store are those of the new
  // location.
  const ResolvedSourceId source = resolve_source_id(db, original_path, env);
  auto moved = store::relink_source_row(db, source.source_id, new_path, *identity);
  if (!moved) return fail(moved.error().text());
  return *moved;
}

Result<bool> mark_source_recovered(AppState& state, const IdentityEnv& env, const std::string& original_path,
                                   std::uint64_t epoch) {
  // Unlike in relink_source, a missing identity is no error here: it is passed on as it is.
  auto identity = source_identity_of_path(original_path, env);
  auto held = take_locks(state, epoch);
  if (!held) return std::move(held).take_error();
  store::MetadataDb& db = held->store.db();
  const ResolvedSourceId source = resolve_source_id(db, original_path, env);
  auto recovered = store::recover_source_row(db, source.source_id, original_path, identity);
  if (!recovered) return fail(recovered.error().text());
  return *recovered;
}

Status mark_source_needs_relink(AppState& state, const IdentityEnv& env, const std::string& original_path,
                                std::uint64_t epoch) {
  auto held = take_locks(state, epoch);
  if (!held) return std::move(held).take_error();
  store::MetadataDb& db = held->store.db();
  const ResolvedSourceId source = resolve_source_id(db, original_path, env);
  auto marked = store::mark_source_needs_relink(db, source.source_id);
  if (!marked) return fail(marked.error().text());
  return {};
}

}  // namespace qc::sync
