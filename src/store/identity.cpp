/*
 * Follows manuscripts across paths by comparing fingerprints, and remembers the choice made for a
 * given path and fingerprint. A fingerprint lookup yields candidate sources; relinking checks the
 * fingerprint, rewrites the row and only then changes its id. False means refused or nothing to
 * change, while a store failure is an error, so callers have to tell the two apart. Decisions,
 * lookups and relinks are bound to the current account scope; recovery matches by id, path and
 * status alone.
 */
#include "store/identity.h"

#include "common/ids.h"
#include "common/log.h"
#include "common/unicode_text.h"
#include "store/rekey.h"
#include "store/rows.h"
#include "store/store_try.h"

namespace qc::store {

namespace {
// Decisions are the one table where no account is the empty text rather than NULL.
std::string decision_account_key(const MetadataDb& db) { return current_scope(db).value_or(std::string()); }
}  // namespace

// The fingerprint is part of the key, so a choice no longer applies once the content at that path
// has another fingerprint.
StoreResult<std::optional<std::string>> get_identity_decision(MetadataDb& db, const std::string& canonical_path,
                                                              const std::string& fingerprint) {
  STORE_ASSIGN(stmt, db.prepare("SELECT choice FROM source_identity_decisions"
                                " WHERE account_id = ?1 AND canonical_path = ?2"
                                " AND fingerprint = ?3"));
  stmt.bind_text(1, decision_account_key(db)).bind_text(2, canonical_path).bind_text(3, fingerprint);
  return stmt.query_optional_text();
}

StoreStatus put_identity_decision(MetadataDb& db, const std::string& canonical_path, const std::string& fingerprint,
                                  const std::string& choice) {
  // The upsert depends on the account key being empty text: SQLite treats NULLs in a unique key as
  // distinct, so a NULL account would add a second row instead of replacing the choice.
  STORE_ASSIGN(stmt,
               db.prepare("INSERT INTO source_identity_decisions (account_id, canonical_path, fingerprint, choice)"
                          " VALUES (?1, ?2, ?3, ?4) ON CONFLICT(account_id, canonical_path, fingerprint)"
                          " DO UPDATE SET choice = excluded.choice, decided_at = unixepoch()"));
  stmt.bind_text(1, decision_account_key(db)).bind_text(2, canonical_path);
  stmt.bind_text(3, fingerprint).bind_text(4, choice);
  STORE_TRY(stmt.run());
  return {};
}

StoreResult<std::vector<std::pair<std::string, std::string>>> find_sources_by_fingerprint(
    MetadataDb& db, const std::string& platform, const std::string& fingerprint) {
  using Matches = std::vector<std::pair<std::string, std::string>>;
  // Only this test trims; the query compares the fingerprint as given.
  if (trim_unicode_white_space(fingerprint).empty()) return Matches();
  const auto scope = current_scope(db);
  // Times written here are whole seconds, so ties are possible and the id keeps the order stable.
  STORE_ASSIGN(stmt, db.prepare("SELECT id, canonical_path FROM sources WHERE account_id IS ?1"
                                " AND platform = ?2 AND fingerprint = ?3"
                                " ORDER BY updated_at DESC, id ASC"));
  stmt.bind_scope(1, scope).bind_text(2, platform).bind_text(3, fingerprint);
  return read_fingerprint_matches(stmt);
}

StoreResult<bool> relink_source_row(MetadataDb& db, const std::string& source_id, const std::string& new_canonical_path,
                                    const std::string& new_fingerprint) {
  const auto scope = current_scope(db);
  std::optional<std::string> stored;
  std::string platform;
  {
    STORE_ASSIGN(stmt, db.prepare("SELECT fingerprint, platform FROM sources WHERE id = ?1"
                                  " AND account_id IS ?2"));
    stmt.bind_text(1, source_id).bind_scope(2, scope);
    STORE_ASSIGN(row, stmt.step());
    if (!row) return false;
    STORE_ASSIGN(fingerprint, stmt.optional_text(0));
    STORE_ASSIGN(platform_word, stmt.text(1));
    stored = std::move(fingerprint);
    platform = std::move(platform_word);
  }
  const bool path_derived = is_path_derived_source_id(source_id);
  // A stored fingerprint has to equal the new one. Without one, only a path-derived source may go
  // on, and the update below gives it its first fingerprint; for other sources nothing shows that
  // the new path holds the same manuscript.
  if (stored && *stored != new_fingerprint) return false;
  if (!stored && !path_derived) {
    qc::log_record(
        qc::LogLevel::Warn, "quenbrix_companion::db",
        "relink rejected for source " + source_id + ": no stored fingerprint (source must be re-registered)");
    return false;
  }
  {
    // This also sets the status to active, so a source waiting for a relink needs no separate
    // recovery.
    STORE_ASSIGN(stmt, db.prepare("UPDATE sources SET canonical_path = ?3, fingerprint = ?4,"
                                  " status = 'active', updated_at = unixepoch()"
                                  " WHERE id = ?1 AND account_id IS ?2"));
    stmt.bind_text(1, source_id).bind_scope(2, scope);
    stmt.bind_text(3, new_canonical_path).bind_text(4, new_fingerprint);
    STORE_TRY(stmt.run());
  }
  if (path_derived) {
    // The rekey comes after the update because the update finds the row by its old id. If the
    // rekey fails, the new path and fingerprint are already stored, and a repeated call passes the
    // fingerprint check.
    const std::string identity_id = scope_source_id(scope, join_id_parts(platform, new_fingerprint));
    // False (equal ids, or the id is taken) leaves the source under its old id at the new path.
    STORE_TRY(rekey_source_guarded(db, source_id, identity_id));
  }
  return true;
}

StoreResult<bool> recover_source_row(MetadataDb& db, const std::string& source_id, const std::string& canonical_path,
                                     const std::optional<std::string>& current_fingerprint) {
  std::optional<std::string> stored;
  {
    STORE_ASSIGN(stmt, db.prepare("SELECT fingerprint FROM sources WHERE id = ?1"
                                  " AND canonical_path = ?2 AND status = 'needs_relink'"));
    stmt.bind_text(1, source_id).bind_text(2, canonical_path);
    STORE_ASSIGN(row, stmt.step());
    if (!row) return false;
    STORE_ASSIGN(fingerprint, stmt.optional_text(0));
    stored = std::move(fingerprint);
  }
  if (!is_same_scrivener_binder_id(stored, current_fingerprint)) {
    qc::log_record(qc::LogLevel::Warn, "quenbrix_companion::db",
                   "event=source.recovery_identity_mismatch source_id=" + source_id);
    return false;
  }
  // Path and status are tested again, so a row that was moved or reactivated since the read is
  // left alone; zero changed rows then answer false.
  STORE_ASSIGN(stmt, db.prepare("UPDATE sources SET status = 'active', updated_at = unixepoch()"
                                " WHERE id = ?1 AND canonical_path = ?2"
                                " AND status = 'needs_relink'"));
  stmt.bind_text(1, source_id).bind_text(2, canonical_path);
  STORE_ASSIGN(changed, stmt.run());
  return changed > 0;
}

}  // namespace qc::store
