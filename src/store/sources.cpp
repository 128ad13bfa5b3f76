/*
 * Reads and writes rows of the sources table, with the lookups limited to the account that
 * current_scope answers. Store errors travel back through the STORE_ macros, while a missing
 * source is an ordinary answer such as false or an empty optional. A settings change takes several
 * steps: apply_source_settings opens the transaction, apply_in_transaction has the row written and
 * then sets the pause key, and set_source_project_and_settings does the checks and the update. The
 * outermost of the three alone commits or rolls back, so the inner two can stop at a step by
 * returning.
 */
#include "store/sources.h"

#include "store/bindings.h"
#include "store/settings.h"
#include "store/store_try.h"

namespace qc::store {

// IS instead of = matters when the bound scope is NULL: in SQLite NULL = NULL is not true, so rows
// with a NULL account_id would not be found with =. The other scoped queries here compare the same
// way.
StoreResult<std::vector<SourceRow>> list_sources(MetadataDb& db) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT id, platform, canonical_path, display_name, fingerprint, quenbrix_project_id,"
                                " status FROM sources WHERE account_id IS ?1 ORDER BY created_at ASC, id ASC"));
  stmt.bind_scope(1, scope);
  return read_source_rows(stmt);
}

StoreResult<bool> source_exists(MetadataDb& db, const std::string& source_id) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT EXISTS(SELECT 1 FROM sources WHERE id = ?1"
                                " AND account_id IS ?2)"));
  stmt.bind_text(1, source_id).bind_scope(2, scope);
  STORE_ASSIGN(row, stmt.step());
  // SELECT EXISTS yields one row, 0 or 1, even for an unknown id, so no row here is an error and
  // not the answer false.
  if (!row) return StoreError::no_row();
  return stmt.boolean(0);
}

StoreResult<std::optional<StoredSourceIdentity>> stored_source_identity(MetadataDb& db, const std::string& source_id) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT canonical_path, fingerprint FROM sources WHERE id = ?1 AND account_id IS ?2"));
  stmt.bind_text(1, source_id).bind_scope(2, scope);
  STORE_ASSIGN(row, stmt.step());
  if (!row) return std::optional<StoredSourceIdentity>();
  STORE_ASSIGN(path, stmt.text(0));
  STORE_ASSIGN(fingerprint, stmt.optional_text(1));
  return std::optional<StoredSourceIdentity>(StoredSourceIdentity{std::move(path), std::move(fingerprint)});
}

StoreResult<std::optional<std::string>> newest_source_id_for_path(MetadataDb& db, const std::string& path) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT id FROM sources WHERE canonical_path = ?1"
                                " AND account_id IS ?2 ORDER BY updated_at DESC, id ASC LIMIT 1"));
  stmt.bind_text(1, path).bind_scope(2, scope);
  return stmt.query_optional_text();
}

// COALESCE takes the new value unless it is NULL: with 'a' stored, an absent fingerprint leaves
// 'a' and 'b' replaces it. An upsert therefore cannot unlink a project;
// set_source_project_and_settings without a project id does. The display name has no COALESCE, so
// an absent one clears the stored name.
StoreStatus upsert_source(MetadataDb& db, const SourceUpsert& source) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("INSERT INTO sources (id, platform, canonical_path, display_name, fingerprint,"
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

// The status literal repeats kSourceStatusNeedsRelink and has to change with it. An unknown id is
// no error but 0 rows changed.
StoreResult<std::int64_t> mark_source_needs_relink(MetadataDb& db, const std::string& source_id) {
  STORE_ASSIGN(stmt, db.prepare("UPDATE sources SET status = 'needs_relink',"
                                " updated_at = unixepoch() WHERE id = ?1"));
  stmt.bind_text(1, source_id);
  return stmt.run();
}

// Picks the lowest rowid, the same choice as set_source_project_and_settings, so settings are read
// from the row they are written to. Keep the two ORDER BY clauses alike.
StoreResult<std::optional<SourceSettingsRow>> source_settings_row_for_path(MetadataDb& db, const std::string& path) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt, db.prepare("SELECT quenbrix_project_id, settings_json, platform FROM sources"
                                " WHERE canonical_path = ?1 AND account_id IS ?2"
                                " ORDER BY rowid LIMIT 1"));
  stmt.bind_text(1, path).bind_scope(2, scope);
  STORE_ASSIGN(row, stmt.step());
  if (!row) return std::optional<SourceSettingsRow>();
  STORE_ASSIGN(project, stmt.optional_text(0));
  STORE_ASSIGN(stored, stmt.optional_text(1));
  STORE_ASSIGN(platform, stmt.text(2));
  return std::optional<SourceSettingsRow>(
      SourceSettingsRow{std::move(project), std::move(stored), std::move(platform)});
}

StoreResult<bool> set_source_project_and_settings(MetadataDb& db, const std::string& path,
                                                  const std::optional<std::string>& project_id,
                                                  const SourceSettingsWrite& settings) {
  if (!settings.limits) return settings.limits.error();
  if (project_id && !project_id_within_limits(*project_id)) {
    return StoreError::invalid_value(kProjectIdExceedsLimits);
  }
  const auto scope = current_scope(db);
  // Declared outside the block because the id outlives the lookup. The block ends that statement
  // before the rebind and frees the name stmt for the update below.
  std::string source_id;
  {
    STORE_ASSIGN(stmt, db.prepare("SELECT id FROM sources WHERE canonical_path = ?1"
                                  " AND account_id IS ?2 ORDER BY rowid LIMIT 1"));
    stmt.bind_text(1, path).bind_scope(2, scope);
    STORE_ASSIGN(id, stmt.query_optional_text());
    if (!id) return false;
    source_id = std::move(*id);
  }
  // Without a project id the rebind is skipped, yet the update still binds NULL. The rebind
  // precedes the text check, so an error after it can follow changes already made; the caller's
  // transaction has to undo them, as apply_source_settings does.
  if (project_id) STORE_TRY(rebind_source_project(db, source_id, *project_id));
  const auto& text = settings.json_text;
  if (!text) return StoreError::invalid_value("invalid source settings");
  STORE_ASSIGN(stmt, db.prepare("UPDATE sources SET quenbrix_project_id = ?3, settings_json = ?4,"
                                " updated_at = unixepoch() WHERE id = ?1 AND account_id IS ?2"));
  stmt.bind_text(1, source_id).bind_scope(2, scope).bind_optional_text(3, project_id);
  stmt.bind_text(4, *text);
  STORE_ASSIGN(changed, stmt.run());
  return changed > 0;
}

namespace {
constexpr const char* kNoLongerLinked = "source is no longer linked";

StoreResult<std::optional<std::string>> apply_in_transaction(MetadataDb& db, const std::string& path,
                                                             const std::optional<std::string>& project_id,
                                                             const SourceSettingsWrite& settings,
                                                             std::optional<bool> globally_paused) {
  using Answer = std::optional<std::string>;
  STORE_ASSIGN(written, set_source_project_and_settings(db, path, project_id, settings));
  if (!written) return Answer();
  STORE_ASSIGN(sources, list_sources(db));
  // The write answers only true or false, so the id comes from the list, read in the same
  // transaction. This pointer refers into sources, which must stay unchanged until the return.
  const SourceRow* source = nullptr;
  for (const auto& row : sources) {
    if (row.canonical_path == path) {
      source = &row;
      break;
    }
  }
  if (source == nullptr) return Answer();
  // Without a value the stored pause key stays as it is. The key is built from the source id, so
  // this has to follow the search.
  if (globally_paused) {
    const std::string key = global_pause_key(db, source->id);
    if (*globally_paused) {
      STORE_TRY(settings_put(db, key, "1"));
    } else {
      STORE_TRY(settings_delete(db, key));
    }
  }
  return Answer(source->id);
}
}  // namespace

SourceSettingsAnswer apply_source_settings(MetadataDb& db, const std::string& path,
                                           const std::optional<std::string>& project_id,
                                           const SourceSettingsWrite& settings, std::optional<bool> globally_paused) {
  auto tx = Transaction::begin(db, TransactionKind::Plain);
  if (!tx) return fail(tx.error().text());
  auto applied = apply_in_transaction(db, path, project_id, settings, globally_paused);
  // The answer has two layers: the result fails on an error, and the optional inside it is empty
  // when no source matched. Both end in a rollback, so no partial settings change is kept.
  if (!applied) {
    tx->rollback();
    return fail(applied.error().text());
  }
  if (!*applied) {
    tx->rollback();
    return fail(kNoLongerLinked);
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error().text());
  return std::move(**applied);
}

}  // namespace qc::store
