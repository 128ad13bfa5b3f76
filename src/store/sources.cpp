#include "store/sources.h"

#include "store/store_try.h"

namespace qc::store {

StoreResult<std::vector<SourceRow>> list_sources(MetadataDb& db) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare(
      "SELECT id, platform, canonical_path, display_name, fingerprint, quenbrix_project_id,"
      " status FROM sources WHERE account_id IS ?1 ORDER BY created_at ASC, id ASC"));
  stmt.bind_scope(1, scope);
  std::vector<SourceRow> sources;
  for (;;) {
    STORE_ASSIGN(row, stmt.step());
    if (!row) break;
    STORE_ASSIGN(id, stmt.text(0));
    STORE_ASSIGN(platform, stmt.text(1));
    STORE_ASSIGN(path, stmt.text(2));
    STORE_ASSIGN(display_name, stmt.optional_text(3));
    STORE_ASSIGN(fingerprint, stmt.optional_text(4));
    STORE_ASSIGN(project, stmt.optional_text(5));
    STORE_ASSIGN(status, stmt.text(6));
    sources.push_back(SourceRow{std::move(id), std::move(platform), std::move(path),
                                std::move(display_name), std::move(fingerprint),
                                std::move(project), std::move(status)});
  }
  return sources;
}

StoreResult<bool> source_exists(MetadataDb& db, const std::string& source_id) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT EXISTS(SELECT 1 FROM sources WHERE id = ?1"
                                " AND account_id IS ?2)"));
  stmt.bind_text(1, source_id).bind_scope(2, scope);
  STORE_ASSIGN(row, stmt.step());
  if (!row) return StoreError::no_row();
  return stmt.boolean(0);
}

StoreResult<std::optional<std::string>> newest_source_id_for_path(MetadataDb& db,
                                                                  const std::string& path) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT id FROM sources WHERE canonical_path = ?1"
                                " AND account_id IS ?2 ORDER BY updated_at DESC, id ASC LIMIT 1"));
  stmt.bind_text(1, path).bind_scope(2, scope);
  return stmt.query_optional_text();
}

StoreStatus upsert_source(MetadataDb& db, const SourceUpsert& source) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare(
      "INSERT INTO sources (id, platform, canonical_path, display_name, fingerprint,"
      " quenbrix_project_id, status, updated_at, account_id)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, unixepoch(), ?8)"
      " ON CONFLICT(id) DO UPDATE SET platform = excluded.platform,"
      " canonical_path = excluded.canonical_path, display_name = excluded.display_name,"
      " fingerprint = COALESCE(excluded.fingerprint, fingerprint),"
      " quenbrix_project_id = COALESCE(excluded.quenbrix_project_id, quenbrix_project_id),"
      " status = excluded.status, updated_at = unixepoch()"));
  stmt.bind_text(1, source.id)
      .bind_text(2, source.platform)
      .bind_text(3, source.canonical_path)
      .bind_optional_text(4, source.display_name)
      .bind_optional_text(5, source.fingerprint)
      .bind_optional_text(6, source.quenbrix_project_id)
      .bind_text(7, source.status)
      .bind_scope(8, scope);
  STORE_TRY(stmt.run());
  return {};
}

StoreResult<std::int64_t> mark_source_needs_relink(MetadataDb& db, const std::string& source_id) {
  STORE_ASSIGN(stmt, db.prepare("UPDATE sources SET status = 'needs_relink',"
                                " updated_at = unixepoch() WHERE id = ?1"));
  stmt.bind_text(1, source_id);
  return stmt.run();
}

}  // namespace qc::store
