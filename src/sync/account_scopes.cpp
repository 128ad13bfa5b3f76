/*
 * Changes which account the store works for, and removes an account's rows at sign-out. Every
 * command first takes the transition guard and then the store, in that order, and holds both until
 * it returns, so the scope change and the settings write that goes with it happen under one hold.
 * The current scope sits on the database object, while the last scope is a stored setting that can
 * outlive it.
 */
#include "sync/account_scopes.h"

#include "common/log.h"
#include "common/log_safe.h"
#include "store/account_scope.h"
#include "store/removal.h"
#include "store/settings.h"

namespace qc::sync {

namespace {

// The callers drop the current scope before this runs, so a failed delete is reported but leaves
// no account current.
Status forget_last_scope(store::MetadataDb& db) {
  auto deleted = store::settings_delete(db, store::kLastAccountScopeKey);
  if (!deleted) return fail(deleted.error().text());
  return {};
}

}  // namespace

Result<std::string> set_account_scope(AppState& state, const std::string& account_id, bool adopt_legacy,
                                      const std::optional<std::string>& legacy_account_id,
                                      std::optional<std::uint64_t> transition_epoch) {
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  auto scope = store::adopt_legacy_scope(store->db(), account_id, legacy_account_id, adopt_legacy);
  if (!scope) return fail(scope.error().text());
  return std::move(*scope);
}

// Deletes no account rows. Without clear_last_scope the stored setting stays, and a later offline
// start can return to the same account.
Status clear_account_scope(AppState& state, bool clear_last_scope, std::optional<std::uint64_t> transition_epoch) {
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  store->db().set_current_scope(std::nullopt);
  if (clear_last_scope) return forget_last_scope(store->db());
  return {};
}

Result<bool> restore_last_account_scope(AppState& state, std::optional<std::uint64_t> transition_epoch) {
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  // Only a flag comes back, and false, for no stored scope, is a normal answer rather than an
  // error.
  auto found = store::get_last_account_scope(store->db());
  if (!found) return fail(found.error().text());
  return *found;
}

Result<bool> purge_account_data(AppState& state, const std::optional<std::string>& account_id,
                                std::optional<std::uint64_t> transition_epoch) {
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  store::MetadataDb& db = store->db();

  // An empty account id counts as none and falls back to the current scope. A given id wins over
  // it: purging "a" while "b" is current deletes the rows of "a", and the steps below still leave
  // no current scope.
  const std::optional<std::string> scope = account_id && !account_id->empty()
                                               ? std::optional<std::string>(store::account_scope_for(*account_id))
                                               : db.current_scope();
  // With no account to purge, sign-out still has to forget the last scope; false tells the caller
  // that no rows were touched.
  if (!scope) {
    log_record(LogLevel::Warn, kSyncLogTarget, "sign-out purge skipped: no account scope");
    db.set_current_scope(std::nullopt);
    auto forgotten = forget_last_scope(db);
    if (!forgotten) return std::move(forgotten).take_error();
    return false;
  }

  // The result is checked only after the scope and the last-scope setting are cleared, so a failed
  // purge still signs the account out locally. If both steps fail, the purge error is the one
  // returned.
  auto purged = store::delete_account_rows(db, *scope);
  db.set_current_scope(std::nullopt);
  auto forgotten = forget_last_scope(db);
  if (!purged) return fail(purged.error().text());
  if (!forgotten) return std::move(forgotten).take_error();

  // VACUUM cannot run inside the purge's transaction. The rows are gone whatever it answers, so
  // its failure only leaves their pages in the file until the next compaction.
  if (auto vacuumed = db.execute("VACUUM"); !vacuumed && log_enabled()) {
    log_record(LogLevel::Warn, kSyncLogTarget,
               "event=sync.purge_vacuum_failed kind=" + error_kind_or_unknown(vacuumed.error().debug_description()));
  }
  if (log_enabled()) {
    const auto& c = *purged;
    log_record(LogLevel::Info, kSyncLogTarget,
               "sign-out purge: sources=" + std::to_string(c.sources) + " units=" + std::to_string(c.units) +
                   " ops=" + std::to_string(c.ops) + " cache=" + std::to_string(c.cache) +
                   " settings=" + std::to_string(c.settings));
  }
  return true;
}

}  // namespace qc::sync
