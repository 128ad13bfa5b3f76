/*
 * Changes ids that other rows repeat, by updating those rows in place. A unit's id is built from
 * its source id and external id, so a change on either level has to reach the cache and the
 * operations as well as the unit itself. The unit path checks its preconditions inside a
 * savepoint, while the source path checks that both ids are usable and then opens an immediate
 * transaction. Both paths defer foreign keys before the first UPDATE, move the dependent rows, and
 * give the owner its new id last.
 */
#include "store/rekey.h"

#include "common/ids.h"
#include "common/unicode_text.h"
#include "store/bindings.h"
#include "store/settings.h"
#include "store/sources.h"
#include "store/store_try.h"
#include "store/units.h"

namespace qc::store {

// Opens no transaction. A failure partway leaves the earlier names already moved, unless the
// caller rolls back.
StoreStatus move_per_source_keys(MetadataDb& db, const std::string& old_prefix, const std::string& old_source_id,
                                 const std::string& new_prefix, const std::string& new_source_id) {
  for (const char* name : kPerSourceKeyNames) {
    const std::string old_key = old_prefix + join_id_parts(name, old_source_id);
    const std::string new_key = new_prefix + join_id_parts(name, new_source_id);
    // With equal keys the value would count as already present, and the delete below would then
    // remove the only copy.
    if (old_key == new_key) continue;
    STORE_ASSIGN(value, settings_get(db, old_key));
    if (!value) continue;
    STORE_ASSIGN(existing, settings_get(db, new_key));
    if (!existing) STORE_TRY(settings_put(db, new_key, *value));
    STORE_TRY(settings_delete(db, old_key));
  }
  return {};
}

namespace {

// Both are whole unit ids with the source part included, not the bare external ids that the
// callers pass.
struct RenameIds {
  std::string old_unit_id;
  std::string new_unit_id;
};

// Steps 3 to 6 of the rename: the preconditions, and the two unit ids when they hold.
StoreResult<std::optional<RenameIds>> rename_preconditions(MetadataDb& db, const std::optional<std::string>& scope,
                                                           const std::string& source_id,
                                                           const std::string& old_external_id,
                                                           const std::string& new_external_id, const std::string& title,
                                                           const std::string& content_hash) {
  using None = std::optional<RenameIds>;
  STORE_ASSIGN(old_live, count_units_by_external_id(db, source_id, old_external_id, true));
  if (old_live != 1) return None();
  // A tombstone counts here because it still holds its row id. source_units.id is the primary key,
  // so moving the live unit onto that id would fail.
  STORE_ASSIGN(new_any, count_units_by_external_id(db, source_id, new_external_id, false));
  if (new_any != 0) return None();
  {
    // IS lets a NULL scope match rows whose account_id is NULL, which = would never do. Title and
    // hash use =, so a unit with NULL in either column does not match whatever the caller passes.
    STORE_ASSIGN(stmt, db.prepare("SELECT COUNT(*) FROM source_units WHERE source_id = ?1"
                                  " AND external_id = ?2 AND account_id IS ?3"
                                  " AND deleted_at IS NULL AND title = ?4 AND content_hash = ?5"));
    stmt.bind_text(1, source_id).bind_text(2, old_external_id).bind_scope(3, scope);
    stmt.bind_text(4, title).bind_text(5, content_hash);
    STORE_ASSIGN(unchanged, stmt.query_optional_int());
    if (unchanged.value_or(0) != 1) return None();
  }
  STORE_ASSIGN(old_unit_id, find_live_unit_id(db, source_id, old_external_id));
  return None(RenameIds{std::move(old_unit_id), join_id_parts(source_id, new_external_id)});
}

// The first two updates point rows at a unit id that no row has until the last update runs, which
// works only while foreign keys are deferred. An error returns with the earlier updates done, so
// the caller has to roll back.
StoreStatus move_unit_rows(MetadataDb& db, const std::optional<std::string>& scope, const std::string& source_id,
                           const std::string& old_external_id, const std::string& new_external_id,
                           const RenameIds& ids) {
  {
    STORE_ASSIGN(stmt, db.prepare("UPDATE validation_cache SET source_unit_id = ?2"
                                  " WHERE source_unit_id = ?1 AND account_id IS ?3"));
    stmt.bind_text(1, ids.old_unit_id).bind_text(2, ids.new_unit_id).bind_scope(3, scope);
    STORE_TRY(stmt.run());
  }
  {
    // The prefix test compares lengths and substrings: unit ids come from manuscripts and may
    // hold characters that LIKE or GLOB would read as patterns.
    STORE_ASSIGN(stmt, db.prepare("UPDATE sync_operations SET source_unit_id = ?2, idempotency_key = CASE"
                                  " WHEN substr(idempotency_key, 1, length(?1) + 1) = ?1 || ':'"
                                  " THEN ?2 || substr(idempotency_key, length(?1) + 1) ELSE idempotency_key END"
                                  " WHERE source_unit_id = ?1 AND account_id IS ?3"));
    stmt.bind_text(1, ids.old_unit_id).bind_text(2, ids.new_unit_id).bind_scope(3, scope);
    STORE_TRY(stmt.run());
  }
  {
    // Source, project and external id form the primary key of the bindings, so moving a row onto a
    // taken triple would fail the whole statement. NOT EXISTS leaves such a row under its old
    // external id and keeps the binding that is already there.
    STORE_ASSIGN(stmt, db.prepare("UPDATE unit_project_bindings SET external_id = ?3"
                                  " WHERE source_id = ?1 AND external_id = ?2 AND account_id IS ?4"
                                  " AND NOT EXISTS (SELECT 1 FROM unit_project_bindings b WHERE b.source_id = ?1"
                                  " AND b.project_id = unit_project_bindings.project_id AND b.external_id = ?3"
                                  " AND b.account_id IS ?4)"));
    stmt.bind_text(1, source_id).bind_text(2, old_external_id).bind_text(3, new_external_id);
    stmt.bind_scope(4, scope);
    STORE_TRY(stmt.run());
  }
  STORE_ASSIGN(stmt, db.prepare("UPDATE source_units SET id = ?2, external_id = ?3"
                                " WHERE id = ?1 AND source_id = ?4 AND account_id IS ?5"));
  stmt.bind_text(1, ids.old_unit_id).bind_text(2, ids.new_unit_id).bind_text(3, new_external_id);
  stmt.bind_text(4, source_id).bind_scope(5, scope);
  STORE_TRY(stmt.run());
  return {};
}

}  // namespace

StoreResult<bool> rename_unit_external_id(MetadataDb& db, const std::string& source_id,
                                          const std::string& old_external_id, const std::string& new_external_id,
                                          const std::string& title, const std::string& content_hash) {
  const auto scope = current_scope(db);
  // This has to be read before the savepoint opens. In SQLite a SAVEPOINT outside a transaction
  // starts one, so afterwards the answer would be the same for a nested call and a lone one.
  const bool outermost = !db.in_transaction();
  STORE_ASSIGN(savepoint, Savepoint::open(db, "rename_unit"));
  // SQLite clears this setting at every COMMIT or ROLLBACK, so it is set once the savepoint is
  // open. In a nested call it stays in force for the caller's later statements until the outer
  // transaction ends.
  if (auto deferred = db.execute("PRAGMA defer_foreign_keys = ON"); !deferred) {
    (void)savepoint.rollback();
    if (outermost && db.in_transaction()) (void)db.execute("ROLLBACK");
    return std::move(deferred).error();
  }
  bool moved = false;
  if (old_external_id != new_external_id) {
    auto ids = rename_preconditions(db, scope, source_id, old_external_id, new_external_id, title, content_hash);
    StoreStatus done;
    // An error means a query failed. An empty optional means a precondition did not hold: done
    // keeps its initial success and moved stays false.
    if (!ids) {
      done = std::move(ids).error();
    } else if (*ids) {
      done = move_unit_rows(db, scope, source_id, old_external_id, new_external_id, **ids);
      moved = static_cast<bool>(done);
    }
    if (!done) {
      (void)savepoint.rollback();
      return std::move(done).error();
    }
  }
  // Equal ids and failed preconditions arrive here too, because their savepoint is open and has to
  // be closed before false is returned.
  STORE_TRY(release_savepoint(db, savepoint, outermost));
  return moved;
}

StoreStatus rekey_source_rows(MetadataDb& db, const std::string& old_source_id, const std::string& new_source_id) {
  const auto scope = current_scope(db);
  // Every statement: ?1 the old id, ?2 the new id, ?3 the scope.
  static constexpr const char* kMoves[] = {
      "UPDATE validation_cache SET source_unit_id = ?2 || ':' || (SELECT u.external_id"
      " FROM source_units u WHERE u.id = validation_cache.source_unit_id)"
      " WHERE account_id IS ?3 AND source_unit_id IN (SELECT id FROM source_units"
      " WHERE source_id = ?1 AND account_id IS ?3)",
      "UPDATE sync_operations SET source_id = ?2, source_unit_id = (SELECT ?2 || ':' ||"
      " u.external_id FROM source_units u WHERE u.id = sync_operations.source_unit_id)"
      " WHERE source_id = ?1 AND account_id IS ?3",
      "UPDATE unit_project_bindings SET source_id = ?2 WHERE source_id = ?1"
      " AND account_id IS ?3",
      "UPDATE source_units SET id = ?2 || ':' || external_id, source_id = ?2"
      " WHERE source_id = ?1 AND account_id IS ?3",
  };
  // The order matters. The first two statements find each unit by its old id to read its external
  // id, so source_units must change last. For source s1 becoming s2, s1:7 turns into s2:7 in the
  // dependents while the row s1:7 can still be found. An operation without a unit keeps its NULL.
  for (const char* sql : kMoves) {
    STORE_ASSIGN(stmt, db.prepare(sql));
    stmt.bind_text(1, old_source_id).bind_text(2, new_source_id).bind_scope(3, scope);
    STORE_TRY(stmt.run());
  }
  // All four per-source settings follow the id, so a paused source stays paused and its scopes
  // and bound project stay with it.
  const std::string prefix = scope_prefix(scope);
  STORE_TRY(move_per_source_keys(db, prefix, old_source_id, prefix, new_source_id));
  // The moved rows already name the new id. This update supplies the parent they point at, so the
  // deferred foreign keys hold at commit.
  STORE_ASSIGN(stmt, db.prepare("UPDATE sources SET id = ?2, updated_at = unixepoch()"
                                " WHERE id = ?1 AND account_id IS ?3"));
  stmt.bind_text(1, old_source_id).bind_text(2, new_source_id).bind_scope(3, scope);
  STORE_TRY(stmt.run());
  return {};
}

StoreResult<bool> rekey_source_guarded(MetadataDb& db, const std::string& old_source_id,
                                       const std::string& new_source_id) {
  if (old_source_id == new_source_id) return false;
  STORE_ASSIGN(old_exists, source_exists(db, old_source_id));
  if (!old_exists) return false;
  STORE_ASSIGN(new_exists, source_exists(db, new_source_id));
  if (new_exists) return false;
  STORE_TRY(with_transaction(db, TransactionKind::Immediate, [&]() -> StoreStatus {
    // Set inside the transaction because a commit clears it. Without it, the first UPDATE that
    // writes a unit id not yet present would fail at once.
    STORE_TRY(db.execute("PRAGMA defer_foreign_keys = ON"));
    return rekey_source_rows(db, old_source_id, new_source_id);
  }));
  return true;
}

}  // namespace qc::store
