/*
 * Settles which account's scope the database works under, and carries older rows and settings keys
 * into that scope. Adoption runs in one transaction: rows of no account come first, then those of
 * the older account, whose sources are either merged into a matching source of the new scope or
 * moved whole. The scope lives in two places, a settings key and the current scope held by the
 * database object. Writers change the key inside the transaction and the object only once that has
 * succeeded, while the read path copies the key back into the object.
 */
#include "store/account_scope.h"

#include <vector>

#include "common/digest.h"
#include "common/ids.h"
#include "common/unicode_text.h"
#include "store/rekey.h"
#include "store/rows.h"
#include "store/settings.h"
#include "store/store_try.h"

namespace qc::store {

namespace {

// The six account-bearing tables in the order every walk takes them. The decisions table holds
// the empty text, not NULL, for no account.
constexpr const char* kAdoptNoAccount[] = {
    "UPDATE validation_cache SET account_id = ?1 WHERE account_id IS NULL",
    "UPDATE sync_operations SET account_id = ?1 WHERE account_id IS NULL",
    "UPDATE unit_project_bindings SET account_id = ?1 WHERE account_id IS NULL",
    "UPDATE source_units SET account_id = ?1 WHERE account_id IS NULL",
    "UPDATE source_identity_decisions SET account_id = ?1 WHERE account_id = ''",
    "UPDATE sources SET account_id = ?1 WHERE account_id IS NULL",
};
// Run after the merges, with ?1 the new scope and ?2 the old one. The decisions table needs no
// special case here, because a real scope is ordinary text in all six tables.
constexpr const char* kMoveScope[] = {
    "UPDATE validation_cache SET account_id = ?1 WHERE account_id = ?2",
    "UPDATE sync_operations SET account_id = ?1 WHERE account_id = ?2",
    "UPDATE unit_project_bindings SET account_id = ?1 WHERE account_id = ?2",
    "UPDATE source_units SET account_id = ?1 WHERE account_id = ?2",
    "UPDATE source_identity_decisions SET account_id = ?1 WHERE account_id = ?2",
    "UPDATE sources SET account_id = ?1 WHERE account_id = ?2",
};

// Runs one statement whose ?1 is `a` and whose ?2, if it has one, is `b`. A statement with two
// parameters must be given both, since nothing is bound to ?2 when `b` is left out.
StoreStatus run_bound(MetadataDb& db, const char* sql, const std::string& a,
                      const std::optional<std::string>& b = std::nullopt) {
  STORE_ASSIGN(stmt, db.prepare(sql));
  stmt.bind_text(1, a);
  if (b) stmt.bind_text(2, *b);
  STORE_TRY(stmt.run());
  return {};
}

StoreStatus adopt_rows_of_no_account(MetadataDb& db, const std::string& scope) {
  // The sources being adopted keep their ids; their per-source keys move under the scope with
  // them, or a paused source would silently unpause and its bound project be forgotten.
  std::vector<std::string> source_ids;
  {
    // Read before the updates below: once they have run, the adopted sources have an account and
    // this query would no longer find them.
    STORE_ASSIGN(stmt, db.prepare("SELECT id FROM sources WHERE account_id IS NULL ORDER BY id"));
    STORE_ASSIGN(ids, read_source_ids(stmt));
    source_ids = std::move(ids);
  }
  for (const char* sql : kAdoptNoAccount) STORE_TRY(run_bound(db, sql, scope));
  // These keys carry no scope prefix yet. On a key conflict OR REPLACE lets the moved row win, the
  // opposite of adopt_older_account, where the key already in the new scope stays.
  STORE_ASSIGN(queue_keys, list_settings_keys(db, kOfflineQueueName));
  for (const auto& key : queue_keys) {
    STORE_ASSIGN(stmt, db.prepare("UPDATE OR REPLACE settings SET key = ?1 WHERE key = ?2"));
    stmt.bind_text(1, scope_prefix(scope) + key).bind_text(2, key);
    STORE_TRY(stmt.run());
  }
  // The source id is the same on both sides, so only the prefix changes, from none to that of the
  // scope.
  for (const auto& id : source_ids) {
    STORE_TRY(move_per_source_keys(db, "", id, scope_prefix(scope), id));
  }
  return {};
}

StoreResult<std::vector<ScopeSourceRow>> sources_of_scope(MetadataDb& db, const std::string& scope) {
  STORE_ASSIGN(stmt, db.prepare("SELECT id, platform, canonical_path, fingerprint FROM sources"
                                " WHERE account_id = ?1 ORDER BY id"));
  stmt.bind_text(1, scope);
  return read_scope_source_rows(stmt);
}

// Returns every match, not just the first, so that the caller can tell one twin from several. A
// source with a fingerprint is matched by it alone, whatever its path. One without is matched by
// path, and only to a source that has no fingerprint either: an old source at "/a" without one is
// no twin of a new source at "/a" that has one.
StoreResult<std::vector<std::string>> twins_of(MetadataDb& db, const std::string& new_scope,
                                               const ScopeSourceRow& old) {
  if (old.fingerprint) {
    STORE_ASSIGN(stmt, db.prepare("SELECT id FROM sources WHERE account_id = ?1"
                                  " AND platform = ?2 AND fingerprint = ?3 ORDER BY id"));
    stmt.bind_text(1, new_scope).bind_text(2, old.platform).bind_text(3, *old.fingerprint);
    return read_source_ids(stmt);
  }
  STORE_ASSIGN(stmt, db.prepare("SELECT id FROM sources WHERE account_id = ?1 AND platform = ?2"
                                " AND canonical_path = ?3 AND fingerprint IS NULL ORDER BY id"));
  stmt.bind_text(1, new_scope).bind_text(2, old.platform).bind_text(3, old.canonical_path);
  return read_source_ids(stmt);
}

// Moves or merges one unit of the old source into the twin.
StoreStatus merge_unit(MetadataDb& db, const std::string& new_scope, const std::string& twin_id,
                       const std::string& old_unit_id, const std::string& external_id) {
  std::optional<std::string> twin_unit;
  {
    // Deleted units are not filtered out, so a twin's unit marked as deleted still counts as the
    // match for this external id.
    STORE_ASSIGN(stmt, db.prepare("SELECT id FROM source_units WHERE source_id = ?1"
                                  " AND external_id = ?2 ORDER BY id LIMIT 1"));
    stmt.bind_text(1, twin_id).bind_text(2, external_id);
    STORE_ASSIGN(found, stmt.query_optional_text());
    twin_unit = std::move(found);
  }
  if (!twin_unit) {
    // The unit moves under the id a unit of the twin has, so one external id never ends up with
    // two live rows (and two documents on the service).
    const std::string new_unit_id = join_id_parts(twin_id, external_id);
    // The new id is built from the twin's id: for twin "T" and external id "7" it is "T:7", the
    // plain form that set_unit_remote_mapping can look up by key.
    STORE_TRY(run_bound(db,
                        "UPDATE validation_cache SET source_unit_id = ?1"
                        " WHERE source_unit_id = ?2",
                        new_unit_id, old_unit_id));
    STORE_TRY(run_bound(db,
                        "UPDATE sync_operations SET source_unit_id = ?1"
                        " WHERE source_unit_id = ?2",
                        new_unit_id, old_unit_id));
    STORE_ASSIGN(stmt, db.prepare("UPDATE source_units SET id = ?1, source_id = ?2,"
                                  " account_id = ?3 WHERE id = ?4"));
    stmt.bind_text(1, new_unit_id).bind_text(2, twin_id).bind_text(3, new_scope).bind_text(4, old_unit_id);
    STORE_TRY(stmt.run());
    return {};
  }
  {
    // Each column is settled on its own: the twin's value stays unless it is NULL, and only then
    // is the old unit's taken. A twin with title "A" and no content hash keeps "A" and gains the
    // old hash. The old row must still exist at this point, as the subqueries read from it.
    STORE_ASSIGN(
        stmt, db.prepare("UPDATE source_units SET"
                         " title = COALESCE(title, (SELECT o.title FROM source_units o WHERE o.id = ?2)),"
                         " structure_path_json = COALESCE(structure_path_json,"
                         " (SELECT o.structure_path_json FROM source_units o WHERE o.id = ?2)),"
                         " unit_type = COALESCE(unit_type, (SELECT o.unit_type FROM source_units o WHERE o.id = ?2)),"
                         " content_hash = COALESCE(content_hash,"
                         " (SELECT o.content_hash FROM source_units o WHERE o.id = ?2)),"
                         " metadata_json = COALESCE(metadata_json,"
                         " (SELECT o.metadata_json FROM source_units o WHERE o.id = ?2)),"
                         " quenbrix_document_id = COALESCE(quenbrix_document_id,"
                         " (SELECT o.quenbrix_document_id FROM source_units o WHERE o.id = ?2)),"
                         " quenbrix_version = COALESCE(quenbrix_version,"
                         " (SELECT o.quenbrix_version FROM source_units o WHERE o.id = ?2)),"
                         " last_synced_at = COALESCE(last_synced_at,"
                         " (SELECT o.last_synced_at FROM source_units o WHERE o.id = ?2))"
                         " WHERE id = ?1"));
    stmt.bind_text(1, *twin_unit).bind_text(2, old_unit_id);
    STORE_TRY(stmt.run());
  }
  // Operations and cache entries are pointed at the surviving unit before the old one is deleted,
  // so that neither is left naming a row that is gone.
  STORE_TRY(run_bound(db,
                      "UPDATE sync_operations SET source_unit_id = ?1"
                      " WHERE source_unit_id = ?2",
                      *twin_unit, old_unit_id));
  STORE_TRY(run_bound(db,
                      "UPDATE validation_cache SET source_unit_id = ?1"
                      " WHERE source_unit_id = ?2",
                      *twin_unit, old_unit_id));
  STORE_TRY(run_bound(db, "DELETE FROM source_units WHERE id = ?1", old_unit_id));
  return {};
}

// Folds one old source into its twin and deletes it. The order matters: the twin's gaps are filled
// while the old row can still be read, units and other dependents move next, and the old row goes
// once nothing here needs it.
StoreStatus merge_source(MetadataDb& db, const std::string& old_scope, const std::string& new_scope,
                         const std::string& old_id, const std::string& twin_id) {
  {
    STORE_ASSIGN(
        stmt,
        db.prepare("UPDATE sources SET"
                   " display_name = COALESCE(display_name, (SELECT o.display_name FROM sources o WHERE o.id = ?2)),"
                   " fingerprint = COALESCE(fingerprint, (SELECT o.fingerprint FROM sources o WHERE o.id = ?2)),"
                   " quenbrix_project_id = COALESCE(quenbrix_project_id,"
                   " (SELECT o.quenbrix_project_id FROM sources o WHERE o.id = ?2)),"
                   " settings_json = COALESCE(settings_json,"
                   " (SELECT o.settings_json FROM sources o WHERE o.id = ?2)),"
                   " last_seen_at = COALESCE(last_seen_at, (SELECT o.last_seen_at FROM sources o WHERE o.id = ?2))"
                   " WHERE id = ?1 AND account_id = ?3"));
    stmt.bind_text(1, twin_id).bind_text(2, old_id).bind_text(3, new_scope);
    STORE_TRY(stmt.run());
  }
  std::vector<std::pair<std::string, std::string>> units;
  {
    // The pairs are collected in full before the loop, because merge_unit changes or deletes the
    // very rows this query reads.
    STORE_ASSIGN(stmt, db.prepare("SELECT id, external_id FROM source_units WHERE source_id = ?1"
                                  " ORDER BY id"));
    stmt.bind_text(1, old_id);
    STORE_ASSIGN(pairs, read_unit_id_pairs(stmt));
    units = std::move(pairs);
  }
  for (const auto& [unit_id, external_id] : units) {
    STORE_TRY(merge_unit(db, new_scope, twin_id, unit_id, external_id));
  }
  // merge_unit changed only the unit ids of these operations; their source id is still the old one
  // until here.
  STORE_TRY(run_bound(db, "UPDATE sync_operations SET source_id = ?1 WHERE source_id = ?2", twin_id, old_id));
  {
    // State parked per project moves unless the twin already has an entry for the same project and
    // external id. If the old source holds P1/u1 and P1/u2 and the twin holds P1/u1, then u2 moves
    // and the old u1 stays behind for the delete below.
    STORE_ASSIGN(stmt,
                 db.prepare("UPDATE unit_project_bindings SET source_id = ?1, account_id = ?3 WHERE source_id = ?2"
                            " AND NOT EXISTS (SELECT 1 FROM unit_project_bindings b WHERE b.source_id = ?1"
                            " AND b.project_id = unit_project_bindings.project_id"
                            " AND b.external_id = unit_project_bindings.external_id)"));
    stmt.bind_text(1, twin_id).bind_text(2, old_id).bind_text(3, new_scope);
    STORE_TRY(stmt.run());
  }
  STORE_TRY(run_bound(db, "DELETE FROM unit_project_bindings WHERE source_id = ?1", old_id));
  STORE_TRY(run_bound(db, "DELETE FROM sources WHERE id = ?1", old_id));
  return move_per_source_keys(db, scope_prefix(old_scope), old_id, scope_prefix(new_scope), twin_id);
}

StoreStatus adopt_older_account(MetadataDb& db, const std::string& old_scope, const std::string& new_scope) {
  STORE_ASSIGN(old_sources, sources_of_scope(db, old_scope));
  for (const auto& old : old_sources) {
    // Old sources that are not merged get the new scope only after this loop, so one old source
    // can never be taken for the twin of another.
    STORE_ASSIGN(twins, twins_of(db, new_scope, old));
    if (twins.size() != 1) continue;  // none or ambiguous: the source moves as it is below
    STORE_TRY(merge_source(db, old_scope, new_scope, old.id, twins.front()));
  }
  // Where both scopes hold a decision for the same path and fingerprint, the new scope's stays.
  // Dropping the old one first keeps the move below from making a second row for that pair.
  STORE_TRY(run_bound(db,
                      "DELETE FROM source_identity_decisions WHERE account_id = ?1 AND EXISTS"
                      " (SELECT 1 FROM source_identity_decisions n WHERE n.account_id = ?2"
                      " AND n.canonical_path = source_identity_decisions.canonical_path"
                      " AND n.fingerprint = source_identity_decisions.fingerprint)",
                      old_scope, new_scope));
  // This also finishes the merged sources: their operations and cache entries were given new unit
  // and source ids above but still carry the old account id.
  for (const char* sql : kMoveScope) STORE_TRY(run_bound(db, sql, new_scope, old_scope));
  const std::string old_prefix = scope_prefix(old_scope);
  const std::string new_prefix = scope_prefix(new_scope);
  STORE_ASSIGN(keys, list_settings_keys(db, old_prefix));
  for (const auto& key : keys) {
    // Swaps the prefix and keeps the rest: with prefixes "a." and "b.", "a.x" would become "b.x".
    // This relies on each listed key beginning with old_prefix.
    const std::string new_key = new_prefix + key.substr(old_prefix.size());
    STORE_ASSIGN(existing, settings_get(db, new_key));
    // A value the new scope already has wins. The old key is deleted all the same, so nothing
    // stays behind under the old prefix.
    if (existing) {
      STORE_TRY(settings_delete(db, key));
    } else {
      STORE_TRY(run_bound(db, "UPDATE settings SET key = ?1 WHERE key = ?2", new_key, key));
    }
  }
  return {};
}

}  // namespace

std::string account_scope_for(const std::string& account_id) { return qc::fnv1a_hex(account_id); }

StoreResult<std::string> adopt_legacy_scope(MetadataDb& db, const std::string& account_id,
                                            const std::optional<std::string>& legacy_account_id, bool adopt_legacy) {
  const std::string scope = account_scope_for(account_id);
  // A failure inside the lambda returns from the lambda first, and the outer STORE_TRY then leaves
  // before the current scope is touched.
  STORE_TRY(with_transaction(db, TransactionKind::Plain, [&]() -> StoreStatus {
    // Units re-pointed by a merge may briefly refer to ids their rows take a statement later.
    STORE_TRY(db.execute("PRAGMA defer_foreign_keys = ON"));
    STORE_ASSIGN(pending, settings_get(db, kLegacyAdoptionPendingKey));
    if (pending) {
      // Offered to one sign-in only, whether or not it adopts.
      STORE_TRY(settings_delete(db, kLegacyAdoptionPendingKey));
      if (adopt_legacy) STORE_TRY(adopt_rows_of_no_account(db, scope));
    }
    // The ids must differ. With equal scopes a source would be found as its own twin, and the
    // merge would end by deleting it and its units. This step comes after the adoption above, so
    // rows just adopted can already serve as twins for the older account's sources.
    if (legacy_account_id && *legacy_account_id != account_id) {
      STORE_TRY(adopt_older_account(db, account_scope_for(*legacy_account_id), scope));
    }
    STORE_TRY(settings_put(db, kLastAccountScopeKey, scope));
    return {};
  }));
  db.set_current_scope(scope);
  return scope;
}

StoreResult<bool> get_last_account_scope(MetadataDb& db) {
  STORE_ASSIGN(stored, settings_get(db, kLastAccountScopeKey));
  if (!stored) {
    db.set_current_scope(std::nullopt);
    return false;
  }
  db.set_current_scope(std::move(*stored));
  return true;
}

StoreStatus taint_credential_scope(MetadataDb& db) {
  STORE_TRY(with_transaction(db, TransactionKind::Plain, [&]() -> StoreStatus {
    STORE_TRY(settings_put(db, kCredentialTaintedKey, "1"));
    // Without the remembered scope, get_last_account_scope reports false and clears the current
    // scope until adopt_legacy_scope stores one again. The account's rows are not touched and keep
    // their scope.
    STORE_TRY(settings_delete(db, kLastAccountScopeKey));
    return {};
  }));
  db.set_current_scope(std::nullopt);
  return {};
}

}  // namespace qc::store
