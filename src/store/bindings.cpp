#include "store/bindings.h"

#include "common/ids.h"
#include "common/log.h"
#include "common/utf8.h"
#include "store/settings.h"
#include "store/store_try.h"

namespace qc::store {

bool project_id_within_limits(const std::string& project_id) {
  const auto length = qc::utf8_length(project_id);
  // Text that is not UTF-8 has no character count to check; count its bytes instead.
  const std::size_t count = length ? *length : project_id.size();
  return count >= 1 && count <= 200;
}

StoreStatus release_savepoint(MetadataDb& db, Savepoint& savepoint, bool outermost) {
  auto released = savepoint.release();
  if (released) return {};
  // A release that ends the transaction checks the deferred foreign keys and may fail; the
  // transaction then stays open, so undo the work and close it before reporting.
  (void)savepoint.rollback();
  if (outermost && db.in_transaction()) (void)db.execute("ROLLBACK");
  return released;
}

StoreStatus put_bound_project(MetadataDb& db, const std::string& source_id, const std::string& project_id) {
  STORE_TRY(settings_put(db, scoped_settings_key(db, kSyncBoundProjectName, source_id), project_id));
  return {};
}

namespace {

StoreStatus swap_unit_state(MetadataDb& db, const std::string& source_id, const std::optional<std::string>& scope,
                            const std::string& old_project, const std::string& new_project) {
  {
    STORE_ASSIGN(stmt, db.prepare("DELETE FROM unit_project_bindings WHERE source_id = ?1"
                                  " AND project_id = ?2 AND account_id IS ?3"));
    stmt.bind_text(1, source_id).bind_text(2, old_project).bind_scope(3, scope);
    STORE_TRY(stmt.run());
  }
  {
    STORE_ASSIGN(stmt,
                 db.prepare("INSERT INTO unit_project_bindings (source_id, project_id, external_id, content_hash,"
                            " quenbrix_document_id, quenbrix_version, account_id)"
                            " SELECT source_id, ?2, external_id, content_hash, quenbrix_document_id,"
                            " quenbrix_version, account_id FROM source_units"
                            " WHERE source_id = ?1 AND account_id IS ?3 AND deleted_at IS NULL"
                            " AND (COALESCE(content_hash, '') <> '' OR COALESCE(quenbrix_document_id, '') <> '')"));
    stmt.bind_text(1, source_id).bind_text(2, old_project).bind_scope(3, scope);
    STORE_TRY(stmt.run());
  }
  {
    STORE_ASSIGN(stmt, db.prepare("UPDATE source_units SET content_hash = NULL, quenbrix_document_id = NULL,"
                                  " quenbrix_version = NULL WHERE source_id = ?1 AND account_id IS ?2"
                                  " AND deleted_at IS NULL"));
    stmt.bind_text(1, source_id).bind_scope(2, scope);
    STORE_TRY(stmt.run());
  }
  {
    STORE_ASSIGN(stmt, db.prepare("DELETE FROM sync_operations WHERE source_id = ?1"
                                  " AND account_id IS ?2 AND status = 'pending'"));
    stmt.bind_text(1, source_id).bind_scope(2, scope);
    STORE_TRY(stmt.run());
  }
  {
    STORE_ASSIGN(stmt, db.prepare("UPDATE source_units SET (content_hash, quenbrix_document_id, quenbrix_version) ="
                                  " (SELECT b.content_hash, b.quenbrix_document_id, b.quenbrix_version"
                                  " FROM unit_project_bindings b WHERE b.source_id = source_units.source_id"
                                  " AND b.project_id = ?2 AND b.external_id = source_units.external_id"
                                  " AND b.account_id IS ?3)"
                                  " WHERE source_id = ?1 AND account_id IS ?3 AND deleted_at IS NULL"
                                  " AND EXISTS (SELECT 1 FROM unit_project_bindings b WHERE b.source_id = ?1"
                                  " AND b.project_id = ?2 AND b.external_id = source_units.external_id"
                                  " AND b.account_id IS ?3)"));
    stmt.bind_text(1, source_id).bind_text(2, new_project).bind_scope(3, scope);
    STORE_TRY(stmt.run());
  }
  return put_bound_project(db, source_id, new_project);
}

}  // namespace

StoreResult<bool> rebind_source_project(MetadataDb& db, const std::string& source_id, const std::string& project_id) {
  if (!project_id_within_limits(project_id)) {
    return StoreError::invalid_value(kProjectIdExceedsLimits);
  }
  const auto scope = current_scope(db);
  STORE_ASSIGN(bound, settings_get(db, scoped_settings_key(db, kSyncBoundProjectName, source_id)));
  if (bound && *bound == project_id) return false;

  const bool outermost = !db.in_transaction();
  STORE_ASSIGN(savepoint, Savepoint::open(db, "rebind_sync_state"));
  bool swapped = false;
  StoreStatus done =
      bound ? swap_unit_state(db, source_id, scope, *bound, project_id) : put_bound_project(db, source_id, project_id);
  if (!done) {
    (void)savepoint.rollback();
    return std::move(done).error();
  }
  swapped = bound.has_value();
  STORE_TRY(release_savepoint(db, savepoint, outermost));
  return swapped;
}

namespace {

// True when no live unit of the source has an id other than the source id, ":" and its external
// id: the live unit of an external id is then the row of that key, if any. A first sync writes
// two mappings for every upload, and reading the whole source for each of them made every
// upload's cost grow with the manuscript; so the answer is kept while the content mark holds.
// Mapping writes change no id, and discount their changes.
StoreResult<bool> units_have_plain_ids(MetadataDb& db, const std::string& source_id) {
  STORE_ASSIGN(mark, db.content_mark());
  if (!mark) return false;  // inside a transaction nothing is kept
  KeptFacts& facts = db.kept_facts();
  if (facts.plain_ids_source == source_id && facts.plain_ids_mark == *mark) return facts.plain_ids;
  STORE_ASSIGN(stmt, db.prepare("SELECT EXISTS (SELECT 1 FROM source_units WHERE source_id = ?1"
                                " AND deleted_at IS NULL AND id IS NOT ?1 || ':' || external_id)"));
  stmt.bind_text(1, source_id);
  STORE_ASSIGN(other_ids, stmt.query_optional_int());
  facts.plain_ids_source = source_id;
  facts.plain_ids = other_ids.value_or(1) == 0;
  facts.plain_ids_mark = *mark;
  return facts.plain_ids;
}

}  // namespace

StoreResult<bool> set_unit_remote_mapping(MetadataDb& db, const std::string& source_id, const std::string& external_id,
                                          const std::string& document_id, const std::string& version,
                                          const std::optional<std::string>& expected_project_id) {
  if (expected_project_id) {
    STORE_ASSIGN(bound, settings_get(db, scoped_settings_key(db, kSyncBoundProjectName, source_id)));
    if (!bound || *bound != *expected_project_id) {
      qc::log_record(qc::LogLevel::Warn, "quenbrix_companion::db",
                     "event=sync.mapping_rejected reason=bound_project_mismatch source_id=" + source_id +
                         " expected_project_id=" + *expected_project_id +
                         " bound_project_id=" + bound.value_or(std::string()));
      return false;
    }
  }
  STORE_ASSIGN(plain_ids, units_have_plain_ids(db, source_id));
  // With plain ids the one row that can match is found by its key; the conditions stay whole.
  STORE_ASSIGN(stmt, db.prepare(plain_ids ? "UPDATE source_units SET quenbrix_document_id = ?3,"
                                            " quenbrix_version = ?4 WHERE id = ?5 AND source_id = ?1"
                                            " AND external_id = ?2 AND deleted_at IS NULL"
                                          : "UPDATE source_units SET quenbrix_document_id = ?3,"
                                            " quenbrix_version = ?4 WHERE source_id = ?1"
                                            " AND external_id = ?2 AND deleted_at IS NULL"));
  stmt.bind_text(1, source_id).bind_text(2, external_id).bind_text(3, document_id).bind_text(4, version);
  if (plain_ids) stmt.bind_text(5, qc::join_id_parts(source_id, external_id));
  STORE_ASSIGN(changed, stmt.run());
  // A document id and version are no part of any kept fact.
  db.discount_changes(changed);
  return changed > 0;
}

}  // namespace qc::store
