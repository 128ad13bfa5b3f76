/*
 * Reads and rewrites the rows of source_units, one statement per function, inside whatever
 * transaction the caller has open. A row with deleted_at set is a tombstone: the lookups skip it,
 * the count can include it, and an upsert brings it back to life. Except for the hash listing, the
 * functions take the current scope from the database and compare or store it as account_id. The
 * comparison uses IS, so that a NULL scope still finds the rows stored without an account.
 */
#include "store/units.h"

#include "store/store_try.h"

namespace qc::store {

// The id as second sort key keeps the order stable when units share an order_index.
StoreResult<std::vector<SourceUnitRow>> list_live_units(MetadataDb& db, const std::string& source_id) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT id, source_id, external_id, title, unit_type, order_index, content_hash,"
                                " quenbrix_document_id, quenbrix_version FROM source_units"
                                " WHERE source_id = ?1 AND account_id IS ?2 AND deleted_at IS NULL"
                                " ORDER BY order_index ASC, id ASC"));
  stmt.bind_text(1, source_id).bind_scope(2, scope);
  return read_source_unit_rows(stmt);
}

// The conflict is on the unit id alone. An update leaves account_id, the title generation and the
// last sync time as they were, because the SET list does not name them.
StoreStatus upsert_source_unit(MetadataDb& db, const SourceUnitRow& unit) {
  const auto scope = current_scope(db);
  // Inside COALESCE the bare column is the stored value and excluded the incoming one: a stored
  // version "7" survives an incoming NULL, but an empty string is not NULL and replaces it. The
  // content hash has no such fallback, so writing a unit without a hash clears the stored one and
  // drops the unit from list_unit_hashes.
  STORE_ASSIGN(stmt, db.prepare("INSERT INTO source_units (id, source_id, external_id, title, unit_type, order_index,"
                                " content_hash, quenbrix_document_id, quenbrix_version, account_id)"
                                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                                " ON CONFLICT(id) DO UPDATE SET source_id = excluded.source_id,"
                                " external_id = excluded.external_id, title = excluded.title,"
                                " unit_type = excluded.unit_type, order_index = excluded.order_index,"
                                " content_hash = excluded.content_hash,"
                                " quenbrix_document_id = COALESCE(excluded.quenbrix_document_id, quenbrix_document_id),"
                                " quenbrix_version = COALESCE(excluded.quenbrix_version, quenbrix_version),"
                                " deleted_at = NULL"));
  stmt.bind_text(1, unit.id)
      .bind_text(2, unit.source_id)
      .bind_text(3, unit.external_id)
      .bind_optional_text(4, unit.title)
      .bind_optional_text(5, unit.unit_type)
      .bind_int(6, unit.order_index)
      .bind_optional_text(7, unit.content_hash)
      .bind_optional_text(8, unit.quenbrix_document_id)
      .bind_optional_text(9, unit.quenbrix_version)
      .bind_scope(10, scope);
  STORE_TRY(stmt.run());
  return {};
}

// Needs no scope, since the source id already carries the account prefix. A live unit without a
// hash is left out, so the change scan sees it as new and reports a change, or as unknown when no
// unit has a hash.
StoreResult<std::map<std::string, std::string>> list_unit_hashes(MetadataDb& db, const std::string& source_id) {
  STORE_ASSIGN(stmt, db.prepare("SELECT external_id, content_hash FROM source_units"
                                " WHERE source_id = ?1 AND deleted_at IS NULL"
                                " AND content_hash IS NOT NULL"));
  stmt.bind_text(1, source_id);
  return read_stored_hashes(stmt);
}

// Unlike list_unit_hashes, this includes live units that have no content hash yet, so the two maps
// can have different keys.
StoreResult<std::map<std::string, std::int64_t>> list_title_generations(MetadataDb& db, const std::string& source_id) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT external_id, title_generation FROM source_units"
                                " WHERE source_id = ?1 AND account_id IS ?2"
                                " AND deleted_at IS NULL"));
  stmt.bind_text(1, source_id).bind_scope(2, scope);
  return read_title_generations(stmt);
}

// No live unit and an incomplete mapping both come back as an empty success; an error means the
// store itself failed. A document id "d1" with a NULL or empty version therefore reads the same as
// no row at all.
StoreResult<std::optional<UnitRemoteMapping>> get_unit_remote_mapping(MetadataDb& db, const std::string& source_id,
                                                                      const std::string& external_id) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT quenbrix_document_id, quenbrix_version FROM source_units"
                                " WHERE source_id = ?1 AND external_id = ?2"
                                " AND account_id IS ?3 AND deleted_at IS NULL LIMIT 1"));
  stmt.bind_text(1, source_id).bind_text(2, external_id).bind_scope(3, scope);
  STORE_ASSIGN(row, stmt.step());
  if (!row) return std::optional<UnitRemoteMapping>();
  STORE_ASSIGN(document, stmt.optional_text(0));
  STORE_ASSIGN(version, stmt.optional_text(1));
  // A half-written mapping is never handed out.
  if (!document || !version || document->empty() || version->empty()) {
    return std::optional<UnitRemoteMapping>();
  }
  return std::optional<UnitRemoteMapping>(UnitRemoteMapping{std::move(*document), std::move(*version)});
}

StoreResult<std::optional<std::string>> find_external_id_by_document(MetadataDb& db, const std::string& source_id,
                                                                     const std::string& document_id) {
  const auto scope = current_scope(db);
  // Several live units may carry the same document id; the highest rowid wins. An upsert that
  // updates a row keeps its rowid, so of rows 4 and 9 the answer is 9 even if row 4 was rewritten
  // later.
  STORE_ASSIGN(stmt, db.prepare("SELECT external_id FROM source_units"
                                " WHERE source_id = ?1 AND quenbrix_document_id = ?2"
                                " AND account_id IS ?3 AND deleted_at IS NULL"
                                " ORDER BY rowid DESC LIMIT 1"));
  stmt.bind_text(1, source_id).bind_text(2, document_id).bind_scope(3, scope);
  return stmt.query_optional_text();
}

// Absence is an error here, unlike in find_external_id_by_document, so a successful result carries
// an id and needs no second check.
StoreResult<std::string> find_live_unit_id(MetadataDb& db, const std::string& source_id,
                                           const std::string& external_id) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT id FROM source_units WHERE source_id = ?1"
                                " AND external_id = ?2 AND account_id IS ?3"
                                " AND deleted_at IS NULL LIMIT 1"));
  stmt.bind_text(1, source_id).bind_text(2, external_id).bind_scope(3, scope);
  STORE_ASSIGN(id, stmt.query_optional_text());
  if (!id) return StoreError::no_row();
  return std::move(*id);
}

StoreResult<std::int64_t> count_units_by_external_id(MetadataDb& db, const std::string& source_id,
                                                     const std::string& external_id, bool live_only) {
  const auto scope = current_scope(db);
  // With ?4 = 0 the first half of the OR holds for every row and tombstones count; with 1 only the
  // deleted_at test decides. One live row and two tombstones give 3 without live_only and 1 with
  // it.
  STORE_ASSIGN(stmt, db.prepare("SELECT COUNT(*) FROM source_units WHERE source_id = ?1"
                                " AND external_id = ?2 AND account_id IS ?3"
                                " AND (?4 = 0 OR deleted_at IS NULL)"));
  stmt.bind_text(1, source_id).bind_text(2, external_id).bind_scope(3, scope).bind_int(4, live_only ? 1 : 0);
  STORE_ASSIGN(count, stmt.query_optional_int());
  // COUNT(*) yields a row even when nothing matches, so the 0 only covers the optional type.
  return count.value_or(0);
}

}  // namespace qc::store
